#include "block_hand_over.h"

#include "header_rules.h"
#include "plain_failure.h"

#include <algorithm>

namespace vantor {

MMRESULT BlockHandOver::write(WAVEHDR& header) {
    std::lock_guard lock(mutex);
    // The last block may still be posting its message; it no longer holds the stream, so the
    // next one may queue behind it.
    if (const MMRESULT queueable = CheckQueueable(header, active.serial != 0);
        queueable != MMSYSERR_NOERROR) {
        return queueable;
    }
    if (header.dwBufferLength % 4 != 0 || (header.lpData == nullptr && header.dwBufferLength)) {
        return MMSYSERR_INVALPARAM;
    }
    // A header that both begins and ends the loop plays dwLoops times; 0 counts as once.
    const bool looped =
        (header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
    pending = StreamJob{nextSerial++, &header, header.lpData, header.dwBufferLength / 4,
                        looped ? std::max<std::uint64_t>(header.dwLoops, 1) : 1};
    active = pending;
    hasPending = true;
    failureCode = 0;
    blockFailure.clear();
    MarkQueued(header);
    wake();
    return MMSYSERR_NOERROR;
}

std::optional<StreamJob> BlockHandOver::takePending() {
    std::lock_guard lock(mutex);
    if (!hasPending) {
        return std::nullopt;
    }
    hasPending = false;
    threadJob = pending.serial;
    return pending;
}

std::optional<StreamJob> BlockHandOver::waitForPending() {
    {
        std::unique_lock lock(mutex);
        wakeThread.wait(lock, [this] { return exit || hasPending; });
        if (exit) {
            return std::nullopt;
        }
    }
    return takePending();
}

bool BlockHandOver::exitAsked() {
    std::lock_guard lock(mutex);
    return exit;
}

void BlockHandOver::fail(int code, std::string detail) {
    std::lock_guard lock(mutex);
    lastError = std::move(detail);
    // A thread coming back late from a block that was let go must not blame the next one.
    if (failureCode == 0 && active.serial == threadJob) {
        failureCode = code;
    }
}

bool BlockHandOver::claim(const StreamJob& job, Outcome outcome) {
    if (active.serial != job.serial || job.serial == 0) {
        return false; // already let go (a reset that did not wait for the thread)
    }
    active = StreamJob{};
    blockFailure = outcome == Outcome::Failed ? PlainFailure(failureCode) + " (" + lastError + ")"
                                              : std::string();
    if (silent) {
        return false;
    }
    MarkDone(*job.header);
    return true;
}

void BlockHandOver::finish(const StreamJob& job, Outcome outcome) {
    bool posting = false;
    {
        std::lock_guard lock(mutex);
        posting = claim(job, outcome);
        completing = posting;
        unanswered = false;
        wakeDescriptor.clear(); // a stop of this block is answered
    }
    if (posting) {
        post(job);
    }
    {
        std::lock_guard lock(mutex);
        completing = false;
    }
    idle.notify_all();
}

void BlockHandOver::markExited() {
    std::lock_guard lock(mutex);
    exited = true;
    idle.notify_all();
}

void BlockHandOver::wake() {
    wakeDescriptor.wake();
    wakeThread.notify_all();
}

void BlockHandOver::post(const StreamJob& job) const {
    if (target != nullptr) {
        target->postMessage(MM_WOM_DONE, handle, job.header);
    }
}

} // namespace vantor
