// A backend's playback device as the one output thread drives it (see playback_thread.h): what
// an ALSA PCM or a sound server's stream must do to play a block. Made, used and destroyed
// (closed) on the stream's thread alone; the thread holds the block, its loop cursor, the level
// and the stall clock.
#pragma once

#include "block_hand_over.h"
#include "stall_clock.h"
#include "wake_descriptor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantor {

// Whether the block with `serial` has been asked to stop: blocks up to `through` are.
struct StopCheck {
    const std::atomic<std::uint64_t>* through;
    std::uint64_t serial;
    bool operator()() const { return serial <= through->load(std::memory_order_acquire); }
};

// The block in play as a device may read it again: one that holds much sound queued rewrites
// it when the output level changes.
class PlayingBlock {
public:
    virtual ~PlayingBlock() = default;
    // The output level now.
    virtual DWORD level() const = 0;
    // The level of the frames handed to the last write.
    virtual DWORD writtenLevel() const = 0;
    // Copies `count` frames from `position` frames into the block on, across its loops, at
    // `level`; false once the block is no longer the caller's to play (a reset, a close).
    virtual bool copyAt(std::uint64_t position, std::int16_t* out, std::uint32_t count,
                        DWORD level) const = 0;
};

// What a device's waits look at: the block's stop, its stall clock, which a device restarts
// when its sound server answers though it takes nothing, and the block itself.
struct BlockWait {
    StopCheck stopped;
    StallClock& stall;
    const PlayingBlock& block;
};

// A failure the device tells the thread: an errno-style code for the user's words, and the
// library's text.
struct DeviceFailure {
    int code = 0;
    std::string detail;
};

class PlaybackDevice {
public:
    // Ready: the call's work is done (room for the frames asked, frames written). Again: it
    // waited, paused or recovered instead; the loop asks again.
    enum class Step { Ready, Again, Stop, Fail };

    virtual ~PlaybackDevice() = default; // closes; may wait on a sound server
    // The most frames one write takes.
    virtual std::uint32_t chunkFrames() const = 0;
    // A block is about to play: the device is made ready for it.
    virtual bool begin(DeviceFailure& failure) = 0;
    // Ready once frames fit, with how many of the `frames` wanted it takes now in `frames` (a
    // device may ask for all it wanted); otherwise waits for room, bounded by the stall clock
    // (Again).
    virtual Step room(std::uint32_t& frames, const BlockWait& wait, DeviceFailure& failure) = 0;
    // Writes `count` frames; Ready with the frames taken in `written`.
    virtual Step write(const std::int16_t* frames, std::uint32_t count, const BlockWait& wait,
                       std::uint32_t& written, DeviceFailure& failure) = 0;
    // Every frame is written: they play out, the last ones in full.
    virtual Outcome playOut(const BlockWait& wait, DeviceFailure& failure) = 0;
    // The block ended early: what is buffered is dropped. A stopped block's failure to drop
    // is told; after a failed block, the failure already told is the one that counts.
    virtual void drop(Outcome outcome, DeviceFailure& failure) = 0;
    // Between blocks: waits by the device's own means until the stream's wake descriptor is
    // woken, serving what the device must serve meanwhile. False when it has no such means now:
    // the thread then sleeps on its own.
    virtual bool idle() { return false; }
};

// Opens the backend's device on the stream's thread: MMSYSERR_NOERROR and the device, or the
// result code with the library's text in `detail`. `wake` is the stream's wake descriptor, which
// the device's waits watch.
using PlaybackOpener = std::function<MMRESULT(
    WakeDescriptor& wake, std::unique_ptr<PlaybackDevice>& device, std::string& detail)>;

} // namespace vantor
