// The texts of playback failures: ALSA's, for the log and the tests, and the plain words the
// user is told when a block ends early.
#pragma once

#include <string>

namespace vantor {

// "<step>: <ALSA's text for error>".
std::string StepError(const char* step, long error);

// What ended a block early, as the user is told it.
std::string PlainFailure(int error);

} // namespace vantor
