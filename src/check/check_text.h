// A finished check in the two forms people read it in: lines of words, and one JSON object for
// scripts.
#pragma once

#include "output_check.h"

#include <string>

namespace vantor::check {

struct CheckSubject {
    std::string output; // the devices' names as the layer gives them
    std::string input;
    int32_t sampleRate = 44100;
};

// One line per channel in words; or the reason the check could not run.
std::string CheckText(const CheckSubject& subject, const CheckResult& result);
// {"output": ..., "input": ..., "rate": ..., "pass": ..., "channels": [...]}, one line.
std::string CheckJson(const CheckSubject& subject, const CheckResult& result);

} // namespace vantor::check
