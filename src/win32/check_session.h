// The output check as the check dialog runs it: the devices' names, the input that records the
// output, and one check at a time on a thread of its own, its outcome in words. Sees the audio
// records, so it keeps them out of its header: the dialog beside <windows.h> includes this.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AudioServices; // mmsystem.h

namespace vantor {
class ToneWindow; // tone_window.h
namespace check {
struct CheckSettings; // output_check.h
}
} // namespace vantor

namespace vantor::win32 {

// What the dialog shows once a check has ended, or could not start.
struct CheckOutcome {
    std::string resultText; // one line per channel, or the reason the check could not run
    std::string status;     // one sentence for the status line
    bool passed = false;
};

class CheckSession {
public:
    // Reads the output's name and the inputs, and finds the output's monitor.
    CheckSession(AudioServices& services, const check::CheckSettings& settings);
    // Cancels a check that runs and waits for its end (a few seconds at most).
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    const std::string& OutputName() const { return outputName_; }
    const std::vector<std::string>& InputNames() const { return inputNames_; }
    // The output's monitor among InputNames(), or -1 when it has none.
    int Monitor() const { return monitor_; }
    // What to do first, for the status line.
    std::string Advice() const;

    // Runs the check recording from input `input`. `progress` hears the status as each channel
    // starts and `finished` the outcome; both are called on the check's thread, `finished` last.
    void Start(int input, std::function<void(std::string)> progress,
               std::function<void(CheckOutcome)> finished);
    // Ends a running check at its next step; its outcome says it was cancelled.
    void Cancel() { cancel_.store(true); }
    bool Started() const { return worker_.joinable(); }
    // After `finished` was heard: the thread's end, so that another check may start.
    void Join();

    // The outcome of a check that never ran, for `reason`.
    CheckOutcome NotRun(const std::string& reason, int input) const;

private:
    AudioServices& services_;
    std::unique_ptr<check::CheckSettings> settings_;
    std::string outputName_;
    std::vector<std::string> inputNames_;
    int monitor_ = -1;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

// Whether the main window has let go of its output: its tone closed, the completion handled.
bool OutputFree(const ToneWindow& rules);

} // namespace vantor::win32
