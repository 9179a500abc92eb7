// vantor-check: the output check on the command line, for scripted tests of sound hardware.
// Exit status 0 when every channel passes, 1 when one fails, 2 when the check cannot run.
#include "capabilities_report.h"
#include "check_arguments.h"
#include "check_devices.h"
#include "check_session.h"
#include "check_text.h"
#include "output_check.h"

#ifdef _WIN32
#include "winmm_services.h"
using PlatformServices = vantor::WinmmServices;
#else
#include "linux_services.h"
using PlatformServices = vantor::LinuxServices;
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantor::check;

constexpr int kPass = 0;
constexpr int kFail = 1;
// Covers bad arguments and exceptions too, so a script can tell a failed channel from a run that
// gave no full verdict.
constexpr int kCannotRun = 2;

// The one thing a signal handler may touch: Ctrl+C ends the check at its next step, with the
// devices closed.
std::atomic<bool> cancelled{false};

// Only stores the flag: printing or closing devices here could interrupt that same work halfway
// through. RunOutputCheck gets the flag as its `cancel`.
extern "C" void OnInterrupt(int) {
    cancelled.store(true);
}

// The reason goes to stderr, which keeps stdout to the result a script may parse.
int CannotRun(const std::string& reason) {
    std::fprintf(stderr, "vantor-check: %s\n", reason.c_str());
    return kCannotRun;
}

// Position i holds the name of device i. ChosenOutput uses what FindDevice returns from this list
// as the device number, so no entry may be skipped or reordered.
std::vector<std::string> OutputNames(AudioServices& services) {
    std::vector<std::string> names;
    const UINT count = services.waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        names.push_back(OutputName(services, i));
    }
    return names;
}

// Serves the listing alone; the check looks its input up among the session's names.
std::vector<std::string> ListedInputNames(AudioServices& services) {
    std::vector<std::string> names;
    const UINT count = services.waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        names.push_back(InputName(services, i));
    }
    return names;
}

// Each device by its number, which --output and --input take, with its own format when the
// services tell it.
int List(AudioServices& services) {
    const std::vector<std::string> outputs = OutputNames(services);
    for (UINT i = 0; i < outputs.size(); ++i) {
        WAVELAYOUT layout{};
        // When the call fails the line gets a null layout, not the zeroed struct, which would look
        // like a real answer.
        const bool known = services.waveOutGetLayout(i, &layout, sizeof layout) == MMSYSERR_NOERROR;
        std::printf("%s\n",
                    DeviceListLine("output", i, outputs[i], known ? &layout : nullptr).c_str());
    }
    const std::vector<std::string> inputs = ListedInputNames(services);
    for (UINT i = 0; i < inputs.size(); ++i) {
        WAVELAYOUT layout{};
        const bool known = services.waveInGetLayout(i, &layout, sizeof layout) == MMSYSERR_NOERROR;
        std::printf("%s\n",
                    DeviceListLine("input", i, inputs[i], known ? &layout : nullptr).c_str());
    }
    return kPass;
}

int Report(AudioServices& services) {
    for (const std::string& line : BuildCapabilitiesReport(services)) {
        std::printf("%s\n", line.c_str());
    }
    return kPass;
}

// The output the arguments name, or the default output; none when the name matches no device.
std::optional<UINT> ChosenOutput(AudioServices& services, const CheckArguments& arguments,
                                 std::string& error) {
    // The default needs no lookup, so this path cannot fail.
    if (!arguments.output) {
        return WAVE_MAPPER;
    }
    return FindDevice(OutputNames(services), *arguments.output, "output", error);
}

// The input the arguments name, or the output's monitor; none when there is neither.
std::optional<UINT> ChosenInput(const CheckSession& session, const CheckArguments& arguments,
                                std::string& error) {
    // A named input wins even when the output has a monitor.
    if (arguments.input) {
        return FindDevice(session.InputNames(), *arguments.input, "input", error);
    }
    // Must come before the cast: -1 as a UINT equals WAVE_MAPPER, so a missing monitor would turn
    // into recording the default input.
    if (session.Monitor() < 0) {
        error = "the output has no monitor to record; name an input with --input";
        return std::nullopt;
    }
    return static_cast<UINT>(session.Monitor());
}

// Each step feeds the next: the output goes into the settings, the session is built from those,
// the input is chosen through the session, and the session then supplies the settings and subject
// for that input. Returns the exit status.
int Check(AudioServices& services, CheckArguments& arguments) {
    std::string error;
    const std::optional<UINT> output = ChosenOutput(services, arguments, error);
    if (!output) {
        return CannotRun(error);
    }
    // Set before the session is constructed, since the session takes these settings and its
    // monitor is the one for this output.
    arguments.settings.output = *output;
    const CheckSession session(services, arguments.settings);
    const std::optional<UINT> input = ChosenInput(session, arguments, error);
    if (!input) {
        return CannotRun(error);
    }
    const CheckSettings settings = session.SettingsFor(static_cast<int>(*input));
    CheckSubject subject = session.SubjectFor(static_cast<int>(*input));
    // With the default output, the subject keeps the output device SubjectFor gave it; only a
    // definite device number replaces it.
    if (*output != WAVE_MAPPER) {
        subject.outputDevice = *output;
    }
    subject.inputDevice = *input;
    // No progress callback is passed, so nothing about the channels is printed while they play.
    const CheckResult result = RunOutputCheck(services, settings, cancelled);
    // Printed before the failure is looked at, so a check that broke off still reports what its
    // result holds.
    if (arguments.json) {
        std::printf("%s\n", CheckJson(subject, result).c_str());
    } else {
        std::printf("%s", CheckText(subject, result).c_str());
    }
    // Tested before pass(): a check cut short, by Ctrl+C for instance, exits with 2 whatever its
    // finished channels say.
    if (!result.failure.empty()) {
        std::fprintf(stderr, "vantor-check: %s\n", result.failure.c_str());
        return kCannotRun;
    }
    return result.pass() ? kPass : kFail;
}

// Splits the modes over two switches, so help and version are answered before any audio services
// are constructed, and a problem with those cannot get in their way.
int Run(const std::vector<std::string>& words) {
    std::string error;
    std::optional<CheckArguments> arguments = ReadCheckArguments(words, error);
    if (!arguments) {
        std::fprintf(stderr, "vantor-check: %s\n%s\n", error.c_str(), CheckUsage().c_str());
        return kCannotRun;
    }
    switch (arguments->mode) {
    case CheckArguments::Mode::Help:
        std::printf("%s\n\nPlays a tone on each channel of an output, records it from the "
                    "output's monitor (or the input you name) and says what came out.\n"
                    "Exit status: 0 every channel passed, 1 one failed, 2 the check could not "
                    "run.\n",
                    CheckUsage().c_str());
        return kPass;
    case CheckArguments::Mode::Version:
        std::printf("vantor-check %s\n", VANTOR_VERSION);
        return kPass;
    default:
        break;
    }
    // Lives until the chosen mode returns, so it outlasts the session and the check that hold
    // references to it.
    PlatformServices services;
    switch (arguments->mode) {
    case CheckArguments::Mode::List:
        return List(services);
    case CheckArguments::Mode::Report:
        return Report(services);
    default:
        // Help and Version have already returned, so what is left after List and Report is the
        // check itself.
        return Check(services, *arguments);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Installed before anything else runs, so a signal that comes during the setup is remembered
    // and ends the check once it starts.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // An exception leaving Run has already destroyed the services by the time this prints, and
        // it becomes status 2 instead of an abort.
        return CannotRun(e.what());
    } catch (...) {
        return CannotRun("an unexpected error ended the check");
    }
}
