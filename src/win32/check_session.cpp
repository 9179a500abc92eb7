/*
 * Runs an output check on a worker thread and puts its result into words. The constructor reads
 * the device names and the monitor once, and the indexes passed to Start and NotRun refer to that
 * list. Start hands the worker its own copies of the settings and subject; cancel_ is what the two
 * threads share for stopping early. A check that ran and one that could not both pass through
 * OutcomeOf, so their outcomes read alike.
 */
#include "check_session.h"

#include "check_text.h"
#include "output_check.h"
#include "tone_engine.h"
#include "tone_window.h"

namespace vantor::win32 {

namespace {

std::string Capitalised(std::string text) {
    // Changes ASCII letters only: "left" becomes "Left", while an empty text or one that starts
    // with a digit stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

std::string StatusOf(const check::CheckResult& result) {
    // A failure comes first, because it means there are no verdicts worth listing. Otherwise each
    // failed channel is added: the name "left" with the verdict "silent" gives "Failed. Left:
    // silent".
    if (!result.failure.empty()) {
        return result.failure;
    }
    if (result.pass()) {
        return "Passed: every channel came out as it was played.";
    }
    std::string status = "Failed.";
    for (const check::ChannelVerdict& channel : result.channels) {
        if (!channel.pass) {
            status +=
                " " + Capitalised(check::ChannelName(channel.channel)) + ": " + channel.verdict;
        }
    }
    return status;
}

CheckOutcome OutcomeOf(const check::CheckSubject& subject, const check::CheckResult& result) {
    return CheckOutcome{check::CheckText(subject, result), StatusOf(result), result.pass()};
}

std::string ProgressOf(check::CheckedChannel channel) {
    const std::string where = channel == check::CheckedChannel::Both ? std::string("both channels")
                                                                     : check::ChannelName(channel);
    return "Playing the tone on the " + where + " and recording it...";
}

} // namespace

CheckSession::CheckSession(AudioServices& services, const check::CheckSettings& settings)
    : services_(services), settings_(std::make_unique<check::CheckSettings>(settings)) {
    // WAVE_MAPPER stands for whatever device is the default, so it gets fixed words instead of a
    // name lookup.
    outputName_ = settings.output == WAVE_MAPPER ? std::string("the default output")
                                                 : check::OutputName(services_, settings.output);
    const UINT count = services_.waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        inputNames_.push_back(check::InputName(services_, i));
    }
    const UINT monitor = check::MonitorOf(services_, settings.output);
    // Keeps monitor_ either -1 or a valid index into inputNames_.
    if (monitor != WAVE_MAPPER && monitor < count) {
        monitor_ = static_cast<int>(monitor);
    }
}

CheckSession::~CheckSession() {
    // The worker uses this object's members, and destroying a std::thread that is still joinable
    // ends the program, so it is stopped and joined first.
    cancel_.store(true);
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::string CheckSession::Advice() const {
    if (monitor_ >= 0) {
        return "The output's monitor records exactly what it plays. Press Check to play the tone "
               "on the left, then on the right.";
    }
    if (!inputNames_.empty()) {
        return "This output has no monitor: choose a microphone that hears it, then press Check.";
    }
    return "There is no input to record from.";
}

void CheckSession::Start(int input, std::function<void(std::string)> progress,
                         std::function<void(CheckOutcome)> finished) {
    // A finished worker stays joinable until Join, so Join must come before the next Start. A
    // refused call returns without calling `finished`.
    if (worker_.joinable() || input < 0 || static_cast<std::size_t>(input) >= inputNames_.size()) {
        return;
    }
    // Cleared before the thread exists, so a cancel left from the last check does not stop this
    // one.
    cancel_.store(false);
    check::CheckSettings settings = *settings_;
    settings.input = static_cast<UINT>(input);
    settings.path = check::IsMonitorInput(services_, settings.input)
                        ? check::RecordingPath::Monitor
                        : check::RecordingPath::Microphone;
    check::CheckSubject subject{outputName_, inputNames_[static_cast<std::size_t>(input)],
                                settings.sampleRate};
    worker_ = std::thread(
        [this, settings, subject, progress = std::move(progress), finished = std::move(finished)] {
            const check::CheckResult result = check::RunOutputCheck(
                services_, settings, cancel_, [&progress](check::CheckedChannel channel) {
                    if (progress) {
                        progress(ProgressOf(channel));
                    }
                });
            // Called without a test for an empty function, unlike `progress`. It must not call
            // Join, as it runs on the very thread that Join waits for.
            finished(OutcomeOf(subject, result));
        });
}

void CheckSession::Join() {
    // Does not cancel: if the check is still running, this blocks until it ends.
    if (worker_.joinable()) {
        worker_.join();
    }
}

CheckOutcome CheckSession::NotRun(const std::string& reason, int input) const {
    check::CheckSubject subject;
    subject.output = outputName_;
    // An input out of range, such as -1, leaves the subject's input name unset.
    if (input >= 0 && static_cast<std::size_t>(input) < inputNames_.size()) {
        subject.input = inputNames_[static_cast<std::size_t>(input)];
    }
    subject.sampleRate = settings_->sampleRate;
    check::CheckResult result;
    result.failure = reason;
    result.cancelled = cancel_.load();
    return OutcomeOf(subject, result);
}

bool OutputFree(const ToneWindow& rules) {
    // Tells the state at this moment only; a caller that waits must ask again.
    return rules.Engine().Playing == 0;
}

} // namespace vantor::win32
