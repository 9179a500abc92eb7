/*
 * Counts device messages under one mutex and wakes the thread waiting on the counts. The wait runs
 * its predicate with that mutex held, so a predicate must use the counts it is handed and not call
 * the getters, which lock the same mutex again.
 */
#include "check_target.h"

#include <algorithm>

namespace vantor::check {
namespace {

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{20};

} // namespace

void CheckTarget::postMessage(UINT msg, HWAVEOUT /*handle*/, WAVEHDR* /*header*/) {
    std::lock_guard lock(mutex_);
    if (msg == MM_WOM_DONE) {
        ++blocksDone_;
    }
    changed_.notify_all();
}

void CheckTarget::postInputMessage(UINT msg, HWAVEIN /*handle*/, WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (msg == MM_WIM_DATA && header != nullptr) {
        ++buffersReturned_;
    }
    changed_.notify_all();
}

int CheckTarget::buffersReturned() {
    std::lock_guard lock(mutex_);
    return buffersReturned_;
}

int CheckTarget::blocksDone() {
    std::lock_guard lock(mutex_);
    return blocksDone_;
}

bool CheckTarget::waitUntil(Clock::time_point deadline, const std::atomic<bool>& cancel,
                            const std::function<bool(int, int)>& ready) {
    std::unique_lock lock(mutex_);
    while (!ready(blocksDone_, buffersReturned_)) {
        if (cancel.load() || Clock::now() >= deadline) {
            return false;
        }
        // Setting the cancel flag does not wake this wait, so a sleep lasts at most 20 ms before
        // the flag is looked at again.
        changed_.wait_until(lock, std::min(deadline, Clock::now() + kCancelPoll));
    }
    return true;
}

} // namespace vantor::check
