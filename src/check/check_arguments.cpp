#include "check_arguments.h"

#include "tone.h"

#include <charconv>

namespace vantor::check {
namespace {

std::optional<int32_t> WholeNumber(const std::string& text, int32_t low, int32_t high) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<CheckedChannel>> Channels(const std::string& text) {
    std::vector<CheckedChannel> channels;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        if (name == "left") {
            channels.push_back(CheckedChannel::Left);
        } else if (name == "right") {
            channels.push_back(CheckedChannel::Right);
        } else if (name == "both") {
            channels.push_back(CheckedChannel::Both);
        } else {
            return std::nullopt;
        }
        start = comma + 1;
    }
    return channels;
}

} // namespace

std::string CheckUsage() {
    return "usage: vantor-check [--output NAME] [--input NAME] [--frequency HZ] "
           "[--amplitude N] [--rate 22050|44100] [--channels left,right,both] [--json]\n"
           "       vantor-check --list | --report | --help | --version";
}

std::optional<CheckArguments> ReadCheckArguments(const std::vector<std::string>& arguments,
                                                 std::string& error) {
    CheckArguments read;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            read.mode = CheckArguments::Mode::Help;
            return read;
        }
        if (option == "--version") {
            read.mode = CheckArguments::Mode::Version;
            return read;
        }
        if (option == "--list") {
            read.mode = CheckArguments::Mode::List;
            continue;
        }
        if (option == "--report") {
            read.mode = CheckArguments::Mode::Report;
            continue;
        }
        if (option == "--json") {
            read.json = true;
            continue;
        }
        const bool takesValue = option == "--output" || option == "--input" ||
                                option == "--frequency" || option == "--amplitude" ||
                                option == "--rate" || option == "--channels";
        if (!takesValue) {
            error = "unknown option " + option;
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--output") {
            read.output = value;
        } else if (option == "--input") {
            read.input = value;
        } else if (option == "--frequency") {
            // Up to half the lower rate, so every rate can carry it.
            const auto hz = WholeNumber(value, 1, 11025);
            if (!hz) {
                error = "--frequency takes a whole number of Hz from 1 to 11025";
                return std::nullopt;
            }
            read.settings.frequency = *hz;
        } else if (option == "--amplitude") {
            const auto amplitude = WholeNumber(value, 1, 32767);
            if (!amplitude) {
                error = "--amplitude takes a whole number from 1 to 32767";
                return std::nullopt;
            }
            read.settings.amplitude = *amplitude;
        } else if (option == "--rate") {
            const auto rate = WholeNumber(value, 0, MaxSampleFrames);
            if (!rate || (*rate != 22050 && *rate != 44100)) {
                error = "--rate takes 22050 or 44100";
                return std::nullopt;
            }
            read.settings.sampleRate = *rate;
        } else {
            const auto channels = Channels(value);
            if (!channels) {
                error = "--channels takes left, right or both, separated by commas";
                return std::nullopt;
            }
            read.settings.channels = *channels;
        }
    }
    return read;
}

std::optional<UINT> FindDevice(const std::vector<std::string>& names, const std::string& wanted,
                               const std::string& kind, std::string& error) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) {
            return static_cast<UINT>(i);
        }
    }
    std::optional<UINT> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!wanted.empty() && names[i].rfind(wanted, 0) == 0) {
            if (found) {
                error = "more than one " + kind + " starts with \"" + wanted + "\": \"" +
                        names[*found] + "\" and \"" + names[i] + "\"";
                return std::nullopt;
            }
            found = static_cast<UINT>(i);
        }
    }
    if (!found) {
        error = "no " + kind + " is called \"" + wanted + "\" (vantor-check --list shows them)";
    }
    return found;
}

} // namespace vantor::check
