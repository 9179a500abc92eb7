/*
 * Runs a check for one output on a worker thread and words its outcome. A caller calls BeginWait
 * with the input, then WaitStep until it stops answering Again; Free leads to Start, and the other
 * endings go to NotRun for their outcome. The cancel flag is shared by the waiting, the worker and
 * the destructor. Both a finished run and one that never began pass through OutcomeOf, so their
 * texts are built alike.
 */
#include "check_session.h"

#include "check_devices.h"
#include "check_text.h"
#include "output_check.h"

namespace vantor::check {

namespace {

constexpr char kDefaultOutputName[] = "the default output";
constexpr char kPassedText[] = "Passed: every channel came out as it was played.";
constexpr char kBusyText[] = "The output is still busy with the window's tone.";
constexpr char kCancelledText[] = "The check was cancelled.";

// A failure of the run itself comes before any verdict. Otherwise each failed channel adds its
// title and verdict after "Failed.", and channels that passed are left out.
std::string StatusOf(const CheckResult& result) {
    if (!result.failure.empty()) {
        return result.failure;
    }
    if (result.pass()) {
        return kPassedText;
    }
    std::string status = "Failed.";
    for (const ChannelVerdict& channel : result.channels) {
        if (!channel.pass) {
            // Appended piece by piece: GCC 12 at -O3 warns, wrongly, on a chain of + here.
            status.append(" ").append(ChannelTitle(channel.channel)).append(": ");
            status.append(channel.verdict);
        }
    }
    return status;
}

std::string ProgressText(CheckedChannel channel) {
    const std::string where =
        channel == CheckedChannel::Both ? std::string("both channels") : ChannelName(channel);
    return "Playing the tone on the " + where + " and recording it...";
}

} // namespace

std::string CheckedOutputName(AudioServices& services, unsigned output) {
    return output == WAVE_MAPPER ? std::string(kDefaultOutputName)
                                 : check::OutputName(services, output);
}

CheckOutcome OutcomeOf(const CheckSubject& subject, const CheckResult& result) {
    return CheckOutcome{CheckText(subject, result), StatusOf(result), result.pass()};
}

// Names are read once, here, and the settings are copied, so later device changes do not show in
// this session.
CheckSession::CheckSession(AudioServices& services, const CheckSettings& settings)
    : services_(services), settings_(std::make_unique<CheckSettings>(settings)),
      outputName_(CheckedOutputName(services, settings.output)) {
    const UINT count = services_.waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        // An unreadable name is still added, as an empty string, so that an index in this list
        // remains the device's number.
        inputNames_.push_back(InputName(services_, i));
    }
    const UINT monitor = MonitorOf(services_, settings.output);
    // Kept only if it is a valid index into the names just read.
    if (monitor != WAVE_MAPPER && monitor < count) {
        monitor_ = static_cast<int>(monitor);
    }
}

// Cancelling first lets the worker stop early; joining is required because destroying a joinable
// thread ends the program, and the worker uses this object's members.
CheckSession::~CheckSession() {
    cancel_.store(true);
    Join();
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

// Clears an earlier cancel, so calling it while a worker runs could undo a cancel that worker has
// not yet seen.
void CheckSession::BeginWait(int input) {
    input_ = input;
    waitsLeft_ = kOutputWaitSteps;
    cancel_.store(false);
}

// A cancel wins even when the output is free.
CheckSession::Wait CheckSession::WaitStep(bool outputFree) {
    if (cancel_.load()) {
        return Wait::Cancelled;
    }
    if (outputFree) {
        return Wait::Free;
    }
    // Tests before it decrements: with 2 waits left, the answers are Again, Again, Busy. The
    // caller sets the pace between steps.
    return waitsLeft_-- > 0 ? Wait::Again : Wait::Busy;
}

// Returns without calling either function when it cannot start. A finished worker stays joinable,
// so Join must come before the next Start. Both functions run on the worker thread, where
// `finished` must not call Join.
void CheckSession::Start(std::function<void(std::string)> progress,
                         std::function<void(CheckOutcome)> finished) {
    if (worker_.joinable() || input_ < 0 ||
        static_cast<std::size_t>(input_) >= inputNames_.size()) {
        return;
    }
    // Settings and subject are worked out on the calling thread and captured by value, so a later
    // change of `input_` does not reach the running check.
    worker_ = std::thread([this, settings = SettingsFor(input_), subject = SubjectFor(input_),
                           progress = std::move(progress), finished = std::move(finished)] {
        const CheckResult result =
            RunOutputCheck(services_, settings, cancel_, [&progress](CheckedChannel channel) {
                if (progress) {
                    progress(ProgressText(channel));
                }
            });
        // Called without a test, unlike `progress`, so it must not be empty.
        finished(OutcomeOf(subject, result));
    });
}

void CheckSession::Join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Puts the reason in the failure field, which StatusOf returns as it is.
CheckOutcome CheckSession::NotRun(Wait ending) const {
    CheckResult result;
    result.cancelled = ending == Wait::Cancelled;
    result.failure = result.cancelled ? kCancelledText : kBusyText;
    return OutcomeOf(SubjectFor(input_), result);
}

CheckSettings CheckSession::SettingsFor(int input) const {
    CheckSettings settings = *settings_;
    settings.input = static_cast<UINT>(input);
    // Being the monitor of any output is enough, not just of the one being checked.
    settings.path = IsMonitorInput(services_, settings.input) ? RecordingPath::Monitor
                                                              : RecordingPath::Microphone;
    return settings;
}

CheckSubject CheckSession::SubjectFor(int input) const {
    CheckSubject subject;
    subject.output = outputName_;
    // An index outside the list, such as a negative one, leaves the input's name empty, so NotRun
    // can call this whatever `input_` holds.
    if (input >= 0 && static_cast<std::size_t>(input) < inputNames_.size()) {
        subject.input = inputNames_[static_cast<std::size_t>(input)];
    }
    subject.sampleRate = settings_->sampleRate;
    return subject;
}

} // namespace vantor::check
