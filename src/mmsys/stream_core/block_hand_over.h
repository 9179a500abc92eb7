// What the caller's thread and a stream's thread share, the lock that guards it, and the hand-
// over of a written block between them. Both Linux streams (ALSA's and the sound server's sink)
// keep theirs in one of these.
#pragma once

#include "mmsystem.h"
#include "wake_descriptor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vantor {

// A written block as the thread plays it; serial 0 is no block.
struct StreamJob {
    std::uint64_t serial = 0;
    WAVEHDR* header = nullptr;
    const char* data = nullptr;
    std::uint32_t frames = 0;
    std::uint64_t loops = 1;
};

enum class Outcome { Played, Stopped, Failed };

// The rules:
// - Every member is read and written under `mutex`, except the two atomics, which the thread
//   reads between library calls without it, and the wake descriptor.
// - The caller's thread (write, reset, close) writes `pending`, `hasPending`, `active` (as a
//   block is written), `nextSerial`, `stopThrough`, `exit` and `silent` (closing), sets
//   `unanswered`, and clears `failureCode` and `blockFailure` for a new block.
// - The stream's thread writes `threadJob`, `lastError`, `failureCode` (the first failure of
//   the block in play), `completing`, `exited`, `framesWritten`, and clears `unanswered`
//   whenever it comes back from a block.
// - One completion per block: a block ends through claim(), which lets go of `active` for the
//   serial it is given. Whoever's claim() returns true posts MM_WOM_DONE: the thread when the
//   block ends, or a reset that stopped waiting for a thread that did not answer. The later one
//   finds `active` let go and posts nothing. While the thread posts, `completing` is set, and
//   a reset or close waits for the post to be out. Closing (`silent`) posts nothing at all.
struct BlockHandOver {
    BlockHandOver(MessageTarget* target, HWAVEOUT handle) : target(target), handle(handle) {}

    // The caller's side.
    MMRESULT write(WAVEHDR& header);

    // The thread's side.
    // The written block, if one waits; the thread works on it from now on.
    std::optional<StreamJob> takePending();
    // Sleeps until a block is written or the thread is to exit (nullopt).
    std::optional<StreamJob> waitForPending();
    bool exitAsked();
    // Records a failure of the thread's block: `code` an errno-style code for the user's words,
    // `detail` the library's text (locks).
    void fail(int code, std::string detail);
    // Ends the thread's block: lets go of it and posts its one message (locks).
    void finish(const StreamJob& job, Outcome outcome);
    // The thread is done with the device (locks).
    void markExited();

    // Both sides, under `mutex`: lets go of the block; true when the caller is to post.
    bool claim(const StreamJob& job, Outcome outcome);
    // Wakes the thread wherever it sleeps.
    void wake();
    // Posts the block's one message to the caller's target.
    void post(const StreamJob& job) const;

    MessageTarget* const target;
    const HWAVEOUT handle;
    WakeDescriptor wakeDescriptor;

    std::mutex mutex;
    std::condition_variable wakeThread; // a block was written, or the thread is to exit
    std::condition_variable idle;       // the open returned, a block ended, the thread exited
    StreamJob pending;
    StreamJob active; // the block in play; serial 0 when none
    bool hasPending = false;
    bool completing = false; // while the thread posts the done message
    bool exit = false;
    bool silent = false;     // closing: no header update, no message
    bool exited = false;     // the thread is done with the device
    bool unanswered = false; // a reset gave up waiting for the thread
    std::uint64_t nextSerial = 1;
    std::uint64_t threadJob = 0; // the block the thread works on
    int failureCode = 0;         // the first failure of the block in play
    std::string lastError;
    std::string blockFailure;                  // of the last completed block
    std::atomic<std::uint64_t> stopThrough{0}; // blocks up to this serial are to stop
    std::atomic<std::uint64_t> framesWritten{0};
};

} // namespace vantor
