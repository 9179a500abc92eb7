#include "alsa_playback.h"

#include "alsa_error.h"
#include "alsa_pcm_setup.h"
#include "alsa_recovery.h"
#include "alsa_wait.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

namespace vantor {
namespace {

// The shortest sleep after a wake-up that brought no room: a device whose descriptor stays
// ready without room (or that answers a write with EAGAIN) costs at most this many wake-ups.
constexpr int kMinPauseMillis = 5;
// While a drain runs in the background, how often its end is checked.
constexpr int kDrainCheckMillis = 10;

using Step = PlaybackDevice::Step;

// One open playback PCM, used on the stream's thread alone.
class AlsaPlayback final : public PlaybackDevice {
public:
    AlsaPlayback(const PcmSetup& setup, unsigned rate, WakeDescriptor& wake)
        : setup_(setup), rate_(rate), wake_(wake), waiter_(setup.pcm, setup.pollFds, wake),
          recovery_(setup.pcm, "writing to the device") {}
    ~AlsaPlayback() override { snd_pcm_close(setup_.pcm); }
    AlsaPlayback(const AlsaPlayback&) = delete;
    AlsaPlayback& operator=(const AlsaPlayback&) = delete;

    std::uint32_t chunkFrames() const override {
        return static_cast<std::uint32_t>(setup_.periodFrames);
    }
    bool begin(DeviceFailure& failure) override;
    Step room(std::uint32_t& frames, const BlockWait& wait, DeviceFailure& failure) override;
    Step write(const std::int16_t* frames, std::uint32_t count, const BlockWait& wait,
               std::uint32_t& written, DeviceFailure& failure) override;
    Outcome playOut(const BlockWait& wait, DeviceFailure& failure) override;
    void drop(Outcome outcome, DeviceFailure& failure) override;

private:
    Step waitForRoom(const BlockWait& wait, snd_pcm_uframes_t missing, DeviceFailure& failure);
    Step recover(const BlockWait& wait, long error, DeviceFailure& failure);
    Step pause(const BlockWait& wait, snd_pcm_uframes_t frames);
    Outcome drain(const BlockWait& wait, DeviceFailure& failure);
    std::optional<Outcome> drainState(DeviceFailure& failure);
    bool startIfPrepared(DeviceFailure& failure);
    int millisFor(snd_pcm_uframes_t frames) const {
        return static_cast<int>(static_cast<long long>(frames) * 1000 / rate_);
    }

    const PcmSetup setup_;
    const unsigned rate_;
    WakeDescriptor& wake_;
    RoomWaiter waiter_;
    RoomPacing pacing_; // of the block in play
    Recovery recovery_; // of the block in play
};

void Fail(DeviceFailure& failure, const char* step, long error) {
    failure.code = static_cast<int>(error);
    failure.detail = StepError(step, error);
}

bool AlsaPlayback::begin(DeviceFailure& failure) {
    pacing_ = RoomPacing();
    recovery_.progressed();
    const snd_pcm_state_t state = snd_pcm_state(setup_.pcm);
    if (state == SND_PCM_STATE_PREPARED) {
        return true;
    }
    if (state == SND_PCM_STATE_DISCONNECTED) {
        Fail(failure, "preparing the device", -ENODEV);
        return false;
    }
    const int err = snd_pcm_prepare(setup_.pcm);
    if (err < 0) {
        Fail(failure, "preparing the device", err);
        return false;
    }
    return true;
}

// A PCM takes whole chunks: it is ready only once all the frames wanted fit.
Step AlsaPlayback::room(std::uint32_t& frames, const BlockWait& wait, DeviceFailure& failure) {
    const std::uint32_t wanted = frames;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(setup_.pcm);
    if (avail < 0) {
        return recover(wait, avail, failure);
    }
    pacing_.sawRoom(avail);
    if (static_cast<snd_pcm_uframes_t>(avail) < wanted) {
        // Not started yet but no room for a whole chunk: start now rather than wait.
        if (!startIfPrepared(failure)) {
            return Step::Fail;
        }
        return waitForRoom(wait, pacing_.beforeWait(wanted, avail), failure);
    }
    pacing_.roomUsed();
    return Step::Ready;
}

// Never returns at once twice in a row without having slept: a wake-up without room, or room
// reported that is not there, is followed by a pause.
Step AlsaPlayback::waitForRoom(const BlockWait& wait, snd_pcm_uframes_t missing,
                               DeviceFailure& failure) {
    if (pacing_.takeBrokenPromise()) {
        return pause(wait, missing);
    }
    const WaitResult result = waiter_.wait(wait.stopped);
    switch (result.wait) {
    case Wait::Room:
        pacing_.roomReported();
        return Step::Again;
    case Wait::NoRoom:
        return pause(wait, missing);
    case Wait::Again:
        return Step::Again;
    case Wait::Stop:
        return Step::Stop;
    case Wait::Recover:
        return recover(wait, result.error, failure);
    case Wait::Failed:
        break;
    }
    Fail(failure, "waiting for the device", result.error);
    return Step::Fail;
}

Step AlsaPlayback::write(const std::int16_t* frames, std::uint32_t count, const BlockWait& wait,
                         std::uint32_t& written, DeviceFailure& failure) {
    const snd_pcm_sframes_t took = snd_pcm_writei(setup_.pcm, frames, count);
    if (took == -EAGAIN) {
        return pause(wait, count);
    }
    if (took < 0) {
        return recover(wait, took, failure);
    }
    recovery_.progressed();
    written = static_cast<std::uint32_t>(took);
    return Step::Ready;
}

Step AlsaPlayback::recover(const BlockWait& wait, long error, DeviceFailure& failure) {
    // A wait for a suspended device ends at a stop, which the caller sees next.
    const ResumeWait resumeWait{[&] { return wait.stall.stalled(); },
                                [&](int millis) {
                                    wake_.sleep(millis);
                                    return !wait.stopped();
                                }};
    if (const auto failed = recovery_.recover(error, resumeWait)) {
        Fail(failure, failed->step, failed->error);
        return Step::Fail;
    }
    return Step::Again;
}

// Sleeps as long as `frames` take to play (within bounds), or until a stop.
Step AlsaPlayback::pause(const BlockWait& wait, snd_pcm_uframes_t frames) {
    const int longest = std::max(millisFor(setup_.periodFrames), kMinPauseMillis);
    wake_.sleep(std::clamp(millisFor(frames), kMinPauseMillis, longest));
    return wait.stopped() ? Step::Stop : Step::Again;
}

bool AlsaPlayback::startIfPrepared(DeviceFailure& failure) {
    if (const auto failed = StartIfPrepared(setup_.pcm)) {
        Fail(failure, failed->step, failed->error);
        return false;
    }
    return true;
}

// Every frame is written: let the buffer play down to about one period while a stop can still
// cut it, then drain, so that the last frames are played in full and the device does not run
// dry (a sound server fills a dry stream with silence).
Outcome AlsaPlayback::playOut(const BlockWait& wait, DeviceFailure& failure) {
    if (!startIfPrepared(failure)) {
        return Outcome::Failed;
    }
    // Sleep for as long as the buffer holds more than a period. The time is taken once from
    // ALSA's free space: a sound server's plugin may report its position late (pipewire-pulse
    // does), and its delay also counts the server's own latency.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(setup_.pcm);
    if (avail == -EPIPE) {
        return Outcome::Played; // ran dry: everything written has been played
    }
    if (avail < 0) {
        Fail(failure, "playing out", avail);
        return Outcome::Failed;
    }
    const snd_pcm_uframes_t buffered =
        setup_.bufferFrames - std::min(setup_.bufferFrames, static_cast<snd_pcm_uframes_t>(avail));
    if (buffered > setup_.periodFrames) {
        wake_.sleep(millisFor(buffered - setup_.periodFrames));
        if (wait.stopped()) {
            return Outcome::Stopped;
        }
    }
    return drain(wait, failure);
}

// Some plugins drain in the background in non-blocking mode (-EAGAIN), others only return once
// the device has played the rest: about one period.
Outcome AlsaPlayback::drain(const BlockWait& wait, DeviceFailure& failure) {
    const int err = snd_pcm_drain(setup_.pcm);
    if (err == 0 || err == -EPIPE) {
        return Outcome::Played;
    }
    if (err != -EAGAIN) {
        Fail(failure, "draining", err);
        return Outcome::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(millisFor(setup_.bufferFrames)) + kStallTime;
    for (;;) {
        wake_.sleep(kDrainCheckMillis);
        if (wait.stopped()) {
            return Outcome::Stopped;
        }
        snd_pcm_avail_update(setup_.pcm); // lets the device's position, and so the drain, move on
        if (const std::optional<Outcome> ended = drainState(failure)) {
            return *ended;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Fail(failure, "draining", -ETIMEDOUT);
            return Outcome::Failed;
        }
    }
}

// How a background drain stands: nothing while it runs.
std::optional<Outcome> AlsaPlayback::drainState(DeviceFailure& failure) {
    switch (snd_pcm_state(setup_.pcm)) {
    case SND_PCM_STATE_DRAINING:
        return std::nullopt;
    case SND_PCM_STATE_DISCONNECTED:
        Fail(failure, "draining", -ENODEV);
        return Outcome::Failed;
    case SND_PCM_STATE_SUSPENDED:
        Fail(failure, "draining", -ESTRPIPE);
        return Outcome::Failed;
    default:
        return Outcome::Played;
    }
}

void AlsaPlayback::drop(Outcome outcome, DeviceFailure& failure) {
    const int dropped = snd_pcm_drop(setup_.pcm);
    if (outcome == Outcome::Stopped && dropped < 0) {
        Fail(failure, "dropping the buffered sound", dropped);
    }
}

} // namespace

MMRESULT OpenAlsaPlayback(const std::string& pcmName, unsigned rate, WakeDescriptor& wake,
                          std::unique_ptr<PlaybackDevice>& device, std::string& detail) {
    PcmSetup setup;
    const MMRESULT result = OpenPcm(pcmName, kPlaybackShape, rate, setup, detail);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    try {
        device = std::make_unique<AlsaPlayback>(setup, rate, wake);
    } catch (const std::bad_alloc&) {
        snd_pcm_close(setup.pcm);
        detail = "setting up the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

} // namespace vantor
