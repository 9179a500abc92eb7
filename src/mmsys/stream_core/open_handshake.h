// The open of a stream's device, made on the stream's own thread while the caller waits for it
// a bounded time: every Linux stream, output and input, on every backend, opens this way.
#pragma once

#include "mmsystem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace vantor {

// The rules: the stream's thread reports once, as its open returns; the caller waits once. Both
// sides go through the handshake's own mutex, so it needs none of the stream's locks. A thread
// that reports after the caller stopped waiting finds the stream asked to exit by the caller,
// and closes what it opened on its own.
class OpenHandshake {
public:
    using Clock = std::chrono::steady_clock;

    enum class Answer { Opened, Failed, None };

    // The thread's side: the open returned `result`, with the library's text in `detail`.
    void report(MMRESULT result, std::string detail);
    // The caller's side: waits until the thread has reported or `deadline` has passed. Failed
    // gives the thread's result in `result` and its text in `detail`; None, no answer in time.
    Answer await(Clock::time_point deadline, MMRESULT& result, std::string& detail);

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool reported_ = false;
    MMRESULT result_ = MMSYSERR_NOERROR;
    std::string detail_;
};

// The caller's words for a thread that did not answer: "no answer within 2000 ms".
std::string NoAnswerText(std::chrono::milliseconds wait);

} // namespace vantor
