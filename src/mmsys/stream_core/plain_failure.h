// The plain words the user is told when a block ends early, from the errno-style code of what
// ended it; every Linux stream reports its failures in these words.
#pragma once

#include <string>

namespace vantor {

// What ended a block early, as the user is told it.
std::string PlainFailure(int error);

} // namespace vantor
