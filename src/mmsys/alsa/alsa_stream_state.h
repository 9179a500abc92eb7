// What the caller's thread and the playback thread share, and the lock that guards it.
#pragma once

#include "mmsystem.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vantor {

struct PlaybackSettings {
    std::string pcmName;
    unsigned rate = 0;
    std::shared_ptr<const std::atomic<DWORD>> volume; // the services' output level
    MessageTarget* target = nullptr;
    HWAVEOUT handle = nullptr;
};

// A written block as the thread plays it; serial 0 is no block.
struct PlaybackJob {
    std::uint64_t serial = 0;
    WAVEHDR* header = nullptr;
    const char* data = nullptr;
    std::uint32_t frames = 0;
    std::uint64_t loops = 1;
};

enum class Outcome { Played, Stopped, Failed };

// The rules:
// - Every member is read and written under `mutex`, except the two atomics, which the thread
//   reads between plugin calls without it.
// - The caller's thread (write, reset, close) writes `pending`, `hasPending`, `active` (as a
//   block is written), `nextSerial`, `stopThrough`, `exit` and `silent` (closing), sets
//   `unanswered`, and clears `failureError` and `blockFailure` for a new block.
// - The playback thread writes `opened` and `openResult`, `threadJob`, `lastError`,
//   `failureError` (the first failure of the block in play), `completing`, `exited`,
//   `framesWritten`, and clears `unanswered` whenever it comes back from a block.
// - One completion per block: a block ends through claim(), which lets go of `active` for the
//   serial it is given. Whoever's claim() returns true posts MM_WOM_DONE: the thread when the
//   block ends, or a reset that stopped waiting for a thread held in the plugin. The later one
//   finds `active` let go and posts nothing. While the thread posts, `completing` is set, and
//   a reset or close waits for the post to be out. Closing (`silent`) posts nothing at all.
struct PlaybackShared {
    // Lets go of the block; true when the caller is to post its message.
    bool claim(const PlaybackJob& job, Outcome outcome);
    // Records a failure of the thread's block (locks).
    void fail(const char* step, long error);

    std::mutex mutex;
    std::condition_variable wakeThread; // a block was written, or the thread is to exit
    std::condition_variable idle;       // the open returned, a block ended, the thread exited
    PlaybackJob pending;
    PlaybackJob active; // the block in play; serial 0 when none
    bool hasPending = false;
    bool completing = false; // while the thread posts the done message
    bool exit = false;
    bool silent = false; // closing: no header update, no message
    bool exited = false; // the thread is done with the PCM
    bool opened = false; // the thread's open has returned, with openResult
    MMRESULT openResult = MMSYSERR_NOERROR;
    bool unanswered = false; // a reset gave up waiting for the thread
    std::uint64_t nextSerial = 1;
    int failureError = 0;        // the first failure of the block in play
    std::uint64_t threadJob = 0; // the block the thread works on
    std::string lastError;
    std::string blockFailure;
    std::atomic<std::uint64_t> stopThrough{0}; // blocks up to this serial are to stop
    std::atomic<std::uint64_t> framesWritten{0};
};

} // namespace vantor
