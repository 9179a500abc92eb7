// The output check as a dialog or the command line runs it: the devices' names, the input that
// records the output and the path it records, the wait for the main window to let go of the
// output, one check at a time on a thread of its own, and every text the user reads about it.
// No toolkit and no audio records in this header, so that a dialog beside <windows.h> can
// include it; each face holds its widgets and shows what this unit says.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AudioServices; // mmsystem.h

namespace vantor::check {

struct CheckResult;   // output_check.h
struct CheckSettings; // output_check.h
struct CheckSubject;  // check_text.h

// The main window's tone is closed within a couple of seconds of being stopped: the check looks
// this many times, this long apart, before it gives up.
inline constexpr int kOutputWaitSteps = 100;
inline constexpr std::chrono::milliseconds kOutputWaitStep{20};

// The status line's texts while the face waits or cancels.
inline constexpr char kWaitingText[] = "Waiting for the output...";
inline constexpr char kCancellingText[] = "Cancelling...";

// What a face shows once a check has ended, or could not start.
struct CheckOutcome {
    std::string resultText; // one line per channel, or the reason the check could not run
    std::string status;     // one sentence for the status line
    bool passed = false;
};

// The name a check gives its output: the device's, or "the default output" for the wave mapper.
std::string CheckedOutputName(AudioServices& services, unsigned output);

class CheckSession {
public:
    // Reads the output's name and the inputs, and finds the output's monitor.
    CheckSession(AudioServices& services, const CheckSettings& settings);
    // Cancels a check that runs and waits for its end (a few seconds at most).
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    const std::string& OutputName() const { return outputName_; }
    const std::vector<std::string>& InputNames() const { return inputNames_; }
    // The output's monitor among InputNames(), or -1 when it has none.
    int Monitor() const { return monitor_; }
    // The input a face selects first: the monitor, else the first input.
    int FirstChoice() const { return monitor_ >= 0 ? monitor_ : 0; }
    // What to do first, for the status line.
    std::string Advice() const;

    // The wait for the main window's output, one step at a time as the face's timer paces it.
    enum class Wait { Again, Free, Busy, Cancelled };
    // Starts the wait for a check on `input`.
    void BeginWait(int input);
    // One look at the output: free, cancelled, busy for good after kOutputWaitSteps more looks,
    // or look again after kOutputWaitStep.
    Wait WaitStep(bool outputFree);

    // Runs the check on the input of the wait. `progress` hears the status as each channel
    // starts and `finished` the outcome; both are called on the check's thread, `finished` last.
    void Start(std::function<void(std::string)> progress,
               std::function<void(CheckOutcome)> finished);
    // Ends a wait or a running check at its next step; its outcome says it was cancelled.
    void Cancel() { cancel_.store(true); }
    bool Started() const { return worker_.joinable(); }
    // After `finished` was heard: the thread's end, so that another check may start.
    void Join();

    // The outcome of a wait that ended without a check (Busy or Cancelled).
    CheckOutcome NotRun(Wait ending) const;

    // For a check run on the caller's thread (the command line): the settings with `input` and
    // its path, and the subject the result is told of.
    CheckSettings SettingsFor(int input) const;
    CheckSubject SubjectFor(int input) const;

private:
    AudioServices& services_;
    std::unique_ptr<CheckSettings> settings_;
    std::string outputName_;
    std::vector<std::string> inputNames_;
    int monitor_ = -1;
    int input_ = -1;    // the input of the check that waits or runs
    int waitsLeft_ = 0; // looks at the output left before the wait gives up
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

// The outcome a face shows for a check that ended: its text, and for the status line the
// failure, "Passed: ..." or "Failed." with each failed channel's verdict.
CheckOutcome OutcomeOf(const CheckSubject& subject, const CheckResult& result);

} // namespace vantor::check
