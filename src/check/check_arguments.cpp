/*
 * Reads the command line in one pass from left to right, stopping at the first word that cannot be
 * acted on, and formats and resolves device names for it. Numeric and channel values are checked
 * while reading; device names are stored as typed, because matching them needs the device list,
 * which FindDevice takes as a parameter. Everything works on strings and values passed in, and
 * errors come back as text beside an empty optional.
 */
#include "check_arguments.h"

#include "tone.h"

#include <charconv>
#include <limits>

namespace vantor::check {
namespace {

// The whole text must be the number: "440Hz" stops before the end and is refused, as are empty
// text, a leading space or plus sign, and a value too large for 32 bits. Both limits are included.
std::optional<int32_t> WholeNumber(const std::string& text, int32_t low, int32_t high) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Keeps the order given and any repeats.
std::optional<std::vector<CheckedChannel>> Channels(const std::string& text) {
    std::vector<CheckedChannel> channels;
    std::size_t start = 0;
    // The `<=` gives a trailing comma one more round: "left," has size 5 and start becomes 5, so
    // an empty name is read and refused. Empty text fails the same way. After "left,right" start
    // is 11, past the size of 10, and the loop ends.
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

// Goes by the count alone, so 6 is "5.1" whatever the positions are; 4 gives "4 channels".
std::string ChannelCountName(WORD channels) {
    switch (channels) {
    case 1:
        return "mono";
    case 2:
        return "stereo";
    case 6:
        return "5.1";
    case 8:
        return "7.1";
    default:
        return std::to_string(channels) + " channels";
    }
}

// Reads the value of an option that takes one into `read`; false, with `error`, when it is not
// one the option takes.
bool ReadValue(const std::string& option, const std::string& value, CheckArguments& read,
               std::string& error) {
    if (option == "--output") {
        read.output = value;
    } else if (option == "--input") {
        read.input = value;
    } else if (option == "--frequency") {
        // Up to half the lower rate, so every rate can carry it.
        const auto hz = WholeNumber(value, 1, 11025);
        if (!hz) {
            error = "--frequency takes a whole number of Hz from 1 to 11025";
            return false;
        }
        read.settings.frequency = *hz;
    } else if (option == "--amplitude") {
        const auto amplitude = WholeNumber(value, 1, 32767);
        if (!amplitude) {
            error = "--amplitude takes a whole number from 1 to 32767";
            return false;
        }
        read.settings.amplitude = *amplitude;
    } else if (option == "--rate") {
        // The range only bounds the parse; the two rates named next are the ones that pass.
        const auto rate = WholeNumber(value, 0, MaxSampleFrames);
        if (!rate || (*rate != 22050 && *rate != 44100)) {
            error = "--rate takes 22050 or 44100";
            return false;
        }
        read.settings.sampleRate = *rate;
    } else {
        // Whatever is not matched above is read as --channels. An option added to `takesValue` in
        // ReadCheckArguments needs its own branch before this one.
        const auto channels = Channels(value);
        if (!channels) {
            error = "--channels takes left, right or both, separated by commas";
            return false;
        }
        read.settings.channels = *channels;
    }
    return true;
}

} // namespace

std::string CheckUsage() {
    return "usage: vantor-check [--output NAME|N] [--input NAME|N] [--frequency HZ] "
           "[--amplitude N] [--rate 22050|44100] [--channels left,right,both] [--json]\n"
           "       vantor-check --list | --report | --help | --version";
}

// A repeated option overwrites its earlier value.
std::optional<CheckArguments> ReadCheckArguments(const std::vector<std::string>& arguments,
                                                 std::string& error) {
    CheckArguments read;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Returns at once, so words after it are not examined: "--help --bogus" succeeds, while
        // "--bogus --help" fails on the first word.
        if (option == "--help" || option == "-h") {
            read.mode = CheckArguments::Mode::Help;
            return read;
        }
        if (option == "--version") {
            read.mode = CheckArguments::Mode::Version;
            return read;
        }
        // Unlike --help, this reads on, so later words are still checked and a later mode option
        // replaces this one.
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
        // Guards the `++i` below. The next word is taken as the value whatever it looks like, even
        // if it starts with dashes.
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        // Advancing `i` here keeps the loop from reading the value as an option.
        if (!ReadValue(option, arguments[++i], read, error)) {
            return std::nullopt;
        }
    }
    return read;
}

std::optional<UINT> FindDevice(const std::vector<std::string>& names, const std::string& wanted,
                               const std::string& kind, std::string& error) {
    const std::string list = " (vantor-check --list shows them)";
    // Digits alone are a position and are never tried as a name. A number too large for 32 bits
    // gets the same answer as one past the end of the list.
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
        const auto number = WholeNumber(wanted, 0, std::numeric_limits<int32_t>::max());
        if (!number || static_cast<std::size_t>(*number) >= names.size()) {
            error = "there is no " + kind + " " + wanted + list;
            return std::nullopt;
        }
        return static_cast<UINT>(*number);
    }
    std::vector<UINT> equal;
    std::vector<UINT> starting;
    // With "Speakers" and "Speakers 2", wanting "Speakers" puts 0 in `equal` and 1 in `starting`.
    // An empty `wanted` is kept out of the prefix test, as it would match every name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) {
            equal.push_back(static_cast<UINT>(i));
        } else if (!wanted.empty() && names[i].rfind(wanted, 0) == 0) {
            starting.push_back(static_cast<UINT>(i));
        }
    }
    // Exact matches hide prefix matches, so "Speakers" above gives device 0, while "Speak" fits
    // both and is refused with the numbers 0, 1.
    const std::vector<UINT>& fits = equal.empty() ? starting : equal;
    if (fits.size() == 1) {
        return fits.front();
    }
    if (fits.empty()) {
        error = "no " + kind + " is called \"" + wanted + "\"" + list;
        return std::nullopt;
    }
    std::string numbers;
    for (const UINT number : fits) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
    }
    error = "more than one " + kind + (equal.empty() ? " starts with \"" : " is called \"") +
            wanted + "\" (" + kind + "s " + numbers +
            "): name it by its number from vantor-check --list";
    return std::nullopt;
}

std::string DeviceListLine(const std::string& kind, UINT number, const std::string& name,
                           const WAVELAYOUT* layout) {
    std::string line = kind + " " + std::to_string(number) + ": " + name;
    // Without a usable layout the line ends after the name. The upper limit also bounds the loop
    // over the positions below.
    if (layout == nullptr || layout->nChannels == 0 || layout->nChannels > MAXLAYOUTCHANNELS) {
        return line;
    }
    line += " [" + std::to_string(layout->nSamplesPerSec) + " Hz, " +
            ChannelCountName(layout->nChannels) + ":";
    for (WORD i = 0; i < layout->nChannels; ++i) {
        line += ' ';
        line += ShortPositionName(layout->positions[i]);
    }
    return line + "]";
}

} // namespace vantor::check
