/*
 * Turns the caller's requests into flags and a stop serial in the shared BlockHandOver, then wakes
 * the stream's thread; the waits here end once the active serial is 0 or `exited` is set. Closing
 * has two steps: beginClose asks and fixes the deadline, the destructor waits until then. A reset
 * that timed out leaves `unanswered` set, which makes that deadline immediate.
 */
#include "output_stream.h"

#include "header_rules.h"
#include "thread_end.h"

#include <limits>

namespace vantor {

OutputStream::OutputStream(std::shared_ptr<BlockHandOver> handOver, std::thread thread)
    : handOver_(std::move(handOver)), thread_(std::move(thread)) {}

void OutputStream::giveUp() {
    beginClose();
    // Set after beginClose, which would otherwise put its own deadline over this one; it also cuts
    // short a close already begun.
    closeDeadline_ = std::chrono::steady_clock::now();
}

void OutputStream::beginClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    BlockHandOver& h = *handOver_;
    std::lock_guard lock(h.mutex);
    closeDeadline_ = std::chrono::steady_clock::now() +
                     (h.unanswered ? std::chrono::milliseconds(0) : kAnswerWait);
    h.exit = true;
    h.silent = true;
    h.hasPending = false;
    // No serial exceeds the maximum, so the stop check of whichever block is in play turns true.
    h.stopThrough.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_release);
    h.wake();
}

OutputStream::~OutputStream() {
    beginClose();
    BlockHandOver& h = *handOver_;
    std::unique_lock lock(h.mutex);
    // A message being posted goes out first: posting never waits for the device.
    h.idle.wait(lock, [&] { return !h.completing; });
    // Even with the deadline past, `exited` is tested, so a thread that has already ended counts
    // as done.
    const bool done = h.idle.wait_until(lock, closeDeadline_, [&] { return h.exited; });
    lock.unlock();
    EndStreamThread(thread_, done);
}

MMRESULT OutputStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(handOver_->mutex);
    return PrepareHeader(header);
}

MMRESULT OutputStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(handOver_->mutex);
    return UnprepareHeader(header);
}

MMRESULT OutputStream::write(WAVEHDR& header) {
    return handOver_->write(header);
}

void OutputStream::reset() {
    BlockHandOver& h = *handOver_;
    std::unique_lock lock(h.mutex);
    const StreamJob job = h.active;
    if (job.serial != 0) {
        h.stopThrough.store(job.serial, std::memory_order_release);
        h.wake();
    }
    // A block that has just ended may still be posting: its message goes out before we return.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    if (h.idle.wait_until(lock, deadline, [&] { return h.active.serial == 0 && !h.completing; })) {
        return;
    }
    h.unanswered = true;
    if (h.active.serial == job.serial && job.serial != 0 && h.claim(job, Outcome::Stopped)) {
        // The thread is held inside a library call: the block ends here, and the thread lets it
        // be when it comes back.
        if (job.serial == h.pending.serial) {
            // If the thread has not taken the block yet, leaving it pending would let it play
            // after it was reported stopped.
            h.hasPending = false;
        }
        lock.unlock();
        h.post(job);
        return;
    }
    // Nothing was claimed here, so a message still going out is the other side's; this wait has no
    // bound.
    h.idle.wait(lock, [&] { return !h.completing; });
}

bool OutputStream::busy() {
    std::lock_guard lock(handOver_->mutex);
    return handOver_->active.serial != 0;
}

std::uint64_t OutputStream::framesWritten() const {
    return handOver_->framesWritten.load(std::memory_order_acquire);
}

std::string OutputStream::lastError() {
    std::lock_guard lock(handOver_->mutex);
    return handOver_->lastError;
}

std::string OutputStream::blockFailure() {
    std::lock_guard lock(handOver_->mutex);
    return handOver_->blockFailure;
}

} // namespace vantor
