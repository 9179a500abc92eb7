// What the Windows test program needs to know of the system it runs on.
#pragma once

#include <string>

namespace vantor {

// The Wine version when the program runs under Wine; empty on Windows itself.
std::string WineVersion();

} // namespace vantor
