// The one output stream thread: it opens the device through the backend's opener, plays each
// written block on a PlaybackDevice (the write loop over the block's loop cursor, the output
// level, the stall clock, the play-out), posts the block's one message, and closes the device
// as it ends. Everything it uses lives here, shared with the front: a thread left inside a
// library call that does not return still owns what it touches.
#pragma once

#include "block_hand_over.h"
#include "block_source.h"
#include "open_handshake.h"
#include "playback_device.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vantor {

// The rules:
// - `shared_` is what the caller's thread and this thread share, under its own mutex (see
//   block_hand_over.h); `openHandshake_` carries the open's result once, under its own lock.
// - The opener, the level pointer, the target and the handle are set before the thread starts
//   and never changed; the level is an atomic that the services write and the thread reads
//   before each chunk.
// - The device and the scratch are the thread's alone: made as it opens, gone as it ends. The
//   block in play (its cursor, stall clock and replay) is the thread's too; the replay reads the
//   caller's block only under `shared_`'s mutex, while the block is still in play.
class PlaybackThread {
public:
    PlaybackThread(PlaybackOpener opener, std::shared_ptr<const std::atomic<DWORD>> volume,
                   MessageTarget* target, HWAVEOUT handle)
        : opener_(std::move(opener)), volume_(std::move(volume)), shared_(target, handle) {}
    PlaybackThread(const PlaybackThread&) = delete;
    PlaybackThread& operator=(const PlaybackThread&) = delete;

    // The thread's whole life: the open, reported through the handshake, then the blocks.
    void main();

    BlockHandOver& shared() { return shared_; }
    OpenHandshake& openHandshake() { return openHandshake_; }

private:
    // The block in play as the device reads it again (see PlayingBlock).
    class Replay final : public PlayingBlock {
    public:
        Replay(PlaybackThread& thread, const StreamJob& job) : thread_(thread), job_(job) {}
        DWORD level() const override;
        DWORD writtenLevel() const override { return written; }
        bool copyAt(std::uint64_t position, std::int16_t* out, std::uint32_t count,
                    DWORD level) const override;

        DWORD written = 0; // the level of the last chunk filled

    private:
        PlaybackThread& thread_;
        const StreamJob job_;
    };

    // The block in play: its frames still to write, its stop, its stall clock and its replay.
    struct Cursor {
        BlockSource source;
        StallClock stall;
        StopCheck stopped;
        Replay replay;
        BlockWait wait() { return {stopped, stall, replay}; }
    };

    void run();
    // The next written block, serving the device between blocks; nullopt when the thread is to
    // exit.
    std::optional<StreamJob> nextBlock();
    void endBlock(const StreamJob& job, Outcome outcome);
    Outcome playBlock(const StreamJob& job);
    PlaybackDevice::Step writeStep(const StreamJob& job, Cursor& cursor);
    bool fill(const StreamJob& job, Cursor& cursor, std::uint32_t frames);
    // Records the device's failure, if it told one.
    void report(DeviceFailure& failure);

    const PlaybackOpener opener_;
    const std::shared_ptr<const std::atomic<DWORD>> volume_;
    BlockHandOver shared_;
    OpenHandshake openHandshake_;
    std::unique_ptr<PlaybackDevice> device_;
    std::vector<std::int16_t> scratch_;
};

} // namespace vantor
