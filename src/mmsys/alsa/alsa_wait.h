// Waiting on the ALSA stream's thread: the wait for room in the device's buffer, cut short by
// the stream's wake descriptor, and the pacing that follows a device which frees room in steps.
#pragma once

#include "playback_device.h"
#include "wake_descriptor.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantor {

// Room: the device reported room. NoRoom: it woke the thread without room (the caller pauses).
// Again: interrupted, ask again.
enum class Wait { Room, NoRoom, Again, Stop, Recover, Failed };

// What a wait for room found; `error` is the code to recover from (Recover) or the failure
// (Failed).
struct WaitResult {
    Wait wait;
    long error = 0;
};

// Sleeps in poll on the PCM's descriptors and the stop descriptor until ALSA reports room, an
// error state or a stop, or the device wakes the thread without any of them.
class RoomWaiter {
public:
    RoomWaiter(snd_pcm_t* pcm, const std::vector<pollfd>& pcmFds, WakeDescriptor& stop);
    WaitResult wait(StopCheck stopped);

private:
    WaitResult errorState() const;

    snd_pcm_t* pcm_;
    WakeDescriptor& stop_;
    std::vector<pollfd> fds_; // the PCM's, then the stop descriptor
    unsigned pcmCount_;
};

// A device may free room in steps (a PipeWire graph cycle) while its descriptor stays ready: a
// pause shorter than a step only wakes the thread to find nothing new. The last step seen
// across a wait sets the shortest pause; and a wait that reported room which is not there is
// followed by a pause, not by another wait at once.
class RoomPacing {
public:
    // The room ALSA reports now.
    void sawRoom(snd_pcm_sframes_t avail);
    // Before a wait for `wanted` frames with `avail` free: how many frames the wait is for.
    snd_pcm_uframes_t beforeWait(snd_pcm_uframes_t wanted, snd_pcm_sframes_t avail);
    void roomReported() { roomPromised_ = true; }
    void roomUsed() { roomPromised_ = false; }
    // True (once) when the last wait reported room that was not there.
    bool takeBrokenPromise() { return std::exchange(roomPromised_, false); }

private:
    bool roomPromised_ = false;
    snd_pcm_sframes_t availBeforeWait_ = -1;
    snd_pcm_uframes_t roomStep_ = 0;
};

} // namespace vantor
