// ALSA's text for a failed step, for the log and the tests.
#pragma once

#include <string>

namespace vantor {

// "<step>: <ALSA's text for error>".
std::string StepError(const char* step, long error);

} // namespace vantor
