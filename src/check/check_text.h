// A finished check in the two forms people read it in: lines of words, and one JSON object for
// scripts.
#pragma once

#include "output_check.h"

#include <optional>
#include <string>

namespace vantor::check {

struct CheckSubject {
    std::string output; // the devices' names as the layer gives them
    std::string input;
    int32_t sampleRate = 44100;
    // Their numbers in `vantor-check --list`, which tell apart devices whose names are cut alike;
    // none for the default output.
    std::optional<unsigned> outputDevice{};
    std::optional<unsigned> inputDevice{};
};

// One line per channel in words; or the reason the check could not run.
std::string CheckText(const CheckSubject& subject, const CheckResult& result);
// {"output": ..., "input": ..., "output_device": ..., "input_device": ..., "rate": ...,
// "pass": ..., "channels": [...]}, one line.
std::string CheckJson(const CheckSubject& subject, const CheckResult& result);

} // namespace vantor::check
