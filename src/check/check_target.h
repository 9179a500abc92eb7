// Receives a check's device messages from whatever thread they come on, for the check's thread:
// counts of played blocks and returned recording buffers, and a wait on them.
#pragma once

#include "mmsystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vantor::check {

class CheckTarget final : public MessageTarget {
public:
    using Clock = std::chrono::steady_clock;

    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override;
    void postInputMessage(UINT msg, HWAVEIN handle, WAVEHDR* header) override;

    int buffersReturned();
    int blocksDone();

    // Waits until `ready` holds, the deadline passes or the check is cancelled; true if ready.
    bool waitUntil(Clock::time_point deadline, const std::atomic<bool>& cancel,
                   const std::function<bool(int blocksDone, int buffersReturned)>& ready);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int blocksDone_ = 0;
    int buffersReturned_ = 0;
};

} // namespace vantor::check
