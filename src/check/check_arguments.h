// vantor-check's command line, read into what the check needs. Pure: no device is touched.
#pragma once

#include "output_check.h"

#include <optional>
#include <string>
#include <vector>

namespace vantor::check {

struct CheckArguments {
    enum class Mode { Check, List, Report, Help, Version };
    Mode mode = Mode::Check;
    std::optional<std::string> output; // a number or a name as listed, or a prefix of a name
    std::optional<std::string> input;
    CheckSettings settings;
    bool json = false;
};

// The arguments after the program's name; nullopt with the reason in `error` when they cannot
// be acted on.
std::optional<CheckArguments> ReadCheckArguments(const std::vector<std::string>& arguments,
                                                 std::string& error);

std::string CheckUsage();

// The device of `names` that `wanted` names: a whole number is its position as --list shows it;
// else the one name it equals, else the one name it is a prefix of. nullopt with the reason in
// `error` when none or several fit.
std::optional<UINT> FindDevice(const std::vector<std::string>& names, const std::string& wanted,
                               const std::string& kind, std::string& error);

// One line of --list: "output 3: <name>", with the device's own format when it is known, e.g.
// " [48000 Hz, 5.1: FL FR FC LFE RL RR]".
std::string DeviceListLine(const std::string& kind, UINT number, const std::string& name,
                           const WAVELAYOUT* layout);

} // namespace vantor::check
