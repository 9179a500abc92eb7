/*
 * Passes one open result between two threads: report stores it under the mutex and wakes the
 * waiter, and await sleeps until the flag is set or the deadline passes.
 */
#include "open_handshake.h"

#include <utility>

namespace vantor {

void OpenHandshake::report(MMRESULT result, std::string detail) {
    {
        std::lock_guard lock(mutex_);
        reported_ = true;
        result_ = result;
        detail_ = std::move(detail);
    }
    answered_.notify_all();
}

OpenHandshake::Answer OpenHandshake::await(Clock::time_point deadline, MMRESULT& result,
                                           std::string& detail) {
    std::unique_lock lock(mutex_);
    // The flag catches a report made before the wait began, and sends a spurious wake-up back to
    // waiting.
    if (!answered_.wait_until(lock, deadline, [this] { return reported_; })) {
        return Answer::None;
    }
    if (result_ == MMSYSERR_NOERROR) {
        return Answer::Opened;
    }
    result = result_;
    detail = detail_;
    return Answer::Failed;
}

std::string NoAnswerText(std::chrono::milliseconds wait) {
    return "no answer within " + std::to_string(wait.count()) + " ms";
}

} // namespace vantor
