// The playback thread: it opens the device, plays each written block (the write loop, the
// play-out and the drain), posts the block's one message, and closes the device as it ends.
// Everything it uses lives here, shared with the front: a thread left inside a plugin call
// that does not return still owns what it touches.
#pragma once

#include "alsa_pcm_setup.h"
#include "alsa_recovery.h"
#include "alsa_stream.h"
#include "alsa_wait.h"
#include "block_hand_over.h"
#include "block_source.h"
#include "open_handshake.h"
#include "stall_clock.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The rules:
// - `shared_` is what the caller's thread and this thread share, under its own mutex (see
//   block_hand_over.h); `openHandshake_` carries the open's result once, under its own lock.
// - `settings_` is set before the thread starts and never changed; the level it points to is
//   an atomic that the services write and the thread reads before each chunk.
// - Everything else (the PCM, the waiter, the scratch) is the thread's alone, set as it opens
//   the device; only the PCM's handle is let go under the hand-over's mutex as the thread closes.
class AlsaPlayer {
public:
    explicit AlsaPlayer(AlsaStreamSettings settings)
        : settings_(std::move(settings)), shared_(settings_.target, settings_.handle) {}
    ~AlsaPlayer();
    AlsaPlayer(const AlsaPlayer&) = delete;
    AlsaPlayer& operator=(const AlsaPlayer&) = delete;

    // The thread's whole life: the open, reported through the shared state, then the blocks.
    void main();

    BlockHandOver& shared() { return shared_; }
    OpenHandshake& openHandshake() { return openHandshake_; }

private:
    // What one pass of the write loop leaves for the next.
    enum class Step { Continue, Stop, Fail };
    struct Cursor {
        BlockSource source;
        RoomPacing pacing;
        Recovery recovery;
        StallClock stall; // the block's one stall clock: frames written start it again
        StopCheck stopped;
    };

    void run();
    void endBlock(const StreamJob& job, Outcome outcome);
    void finish(const StreamJob& job, Outcome outcome);
    void fail(const char* step, long error);
    Outcome playBlock(const StreamJob& job);
    Step writeStep(const StreamJob& job, Cursor& cursor);
    Step waitForRoom(Cursor& cursor, snd_pcm_uframes_t missing);
    Step writeChunk(const StreamJob& job, Cursor& cursor, std::uint32_t frames);
    Step recover(Cursor& cursor, long error);
    Step pause(StopCheck stopped, snd_pcm_uframes_t frames);
    bool fill(const StreamJob& job, const BlockSource& source, std::uint32_t frames);
    Outcome playOut(StopCheck stopped);
    Outcome drain(StopCheck stopped);
    std::optional<Outcome> drainState();
    bool prepareStream();
    bool startIfPrepared();
    StopCheck stopCheck(const StreamJob& job) const { return {&shared_.stopThrough, job.serial}; }
    int millisFor(snd_pcm_uframes_t frames) const;

    const AlsaStreamSettings settings_;
    BlockHandOver shared_;
    OpenHandshake openHandshake_;
    // Set as the thread opens the device, before it reports the open; the thread's alone.
    PcmSetup setup_;
    std::optional<RoomWaiter> waiter_;
    std::vector<std::int16_t> scratch_;
};

} // namespace vantor
