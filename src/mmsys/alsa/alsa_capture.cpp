#include "alsa_capture.h"

#include "alsa_error.h"
#include "alsa_pcm_setup.h"
#include "alsa_recovery.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vantor {
namespace {

constexpr std::size_t kFrameBytes = 4; // 16-bit stereo

// Sleeps up to `millis`, or less once `wakeFd` is readable; it is left readable for the caller.
void SleepUnlessWoken(int wakeFd, int millis) {
    pollfd fd{wakeFd, POLLIN, 0};
    poll(&fd, 1, std::max(millis, 0));
}

// A PCM with nothing paced behind it (a `file` or `null` PCM) has a whole buffer of frames at
// every read: read as fast as it gives, it would keep the thread busy for as long as it records.
// Such a device is held to its rate here. A device paced by a clock never gets this far ahead:
// it cannot give more than its buffer beyond the frames its rate is due, and the extra hundredth
// leaves a sound card whose clock runs fast alone.
class RatePacing {
public:
    using Clock = std::chrono::steady_clock;

    RatePacing(unsigned rate, snd_pcm_uframes_t lead) : rate_(rate), lead_(lead) {}

    void started() {
        startedAt_ = Clock::now();
        taken_ = 0;
    }
    void took(snd_pcm_uframes_t frames) { taken_ += frames; }
    // How long the next read waits for the clock to catch up; 0 while the device is not ahead.
    int millisAhead() const {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startedAt_);
        const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) * rate_ / 1000000;
        const std::uint64_t allowed = due + due / 100 + lead_;
        if (taken_ <= allowed) {
            return 0;
        }
        return static_cast<int>((taken_ - allowed) * 1000 / rate_) + 1;
    }

private:
    const std::uint64_t rate_;
    const std::uint64_t lead_;
    Clock::time_point startedAt_ = Clock::now();
    std::uint64_t taken_ = 0;
};

// One open capture PCM, used on the input stream's thread alone.
class AlsaCapture final : public CaptureDevice {
public:
    AlsaCapture(PcmSetup setup, unsigned rate)
        : setup_(std::move(setup)), rate_(rate), pacing_(rate, setup_.bufferFrames),
          recovery_(setup_.pcm, "reading from the device") {
        fds_ = setup_.pollFds;
        fds_.push_back(pollfd{-1, POLLIN, 0}); // the caller's wake descriptor, set at each read
    }
    ~AlsaCapture() override { snd_pcm_close(setup_.pcm); }
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    int start(std::string& detail) override;
    void stop() override;
    long read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
              std::string& detail) override;

private:
    long waitForFrames(int wakeFd, int timeoutMs, std::string& detail);
    long recover(long error, int wakeFd, std::string& detail);
    int periodMillis() const {
        return std::max(1, static_cast<int>(setup_.periodFrames * 1000 / rate_));
    }

    PcmSetup setup_;
    const unsigned rate_;
    RatePacing pacing_;
    Recovery recovery_;
    std::vector<pollfd> fds_; // the PCM's, then the wake descriptor
};

// Whatever the device held, from before or from an old run, is dropped: frames from the start on.
int AlsaCapture::start(std::string& detail) {
    int err = snd_pcm_drop(setup_.pcm);
    if (err < 0) {
        detail = StepError("dropping what the device held", err);
        return err;
    }
    if ((err = snd_pcm_prepare(setup_.pcm)) < 0) {
        detail = StepError("preparing the device", err);
        return err;
    }
    if ((err = snd_pcm_start(setup_.pcm)) < 0) {
        detail = StepError("starting the device", err);
        return err;
    }
    pacing_.started();
    recovery_.progressed();
    return 0;
}

// A drop that fails leaves nothing to undo: the next start drops again and reports it.
void AlsaCapture::stop() {
    static_cast<void>(snd_pcm_drop(setup_.pcm));
}

long AlsaCapture::read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
                       std::string& detail) {
    if (const int ahead = pacing_.millisAhead(); ahead > 0) {
        SleepUnlessWoken(wakeFd, std::min(ahead, timeoutMs));
        return 0;
    }
    if (const long ready = waitForFrames(wakeFd, timeoutMs, detail); ready <= 0) {
        return ready;
    }
    // A `null` PCM, and a `file` PCM past its infile's end, count frames without writing them:
    // those are silence, not what the buffer held before.
    std::memset(data, 0, std::size_t{frames} * kFrameBytes);
    const snd_pcm_sframes_t got = snd_pcm_readi(setup_.pcm, data, frames);
    if (got > 0) {
        recovery_.progressed();
        pacing_.took(static_cast<snd_pcm_uframes_t>(got));
        return got;
    }
    if (got == 0 || got == -EAGAIN) {
        // Reported frames that are not there: the next wait is not at once.
        SleepUnlessWoken(wakeFd, std::min(periodMillis(), timeoutMs));
        return 0;
    }
    if (got == -EPIPE || got == -ESTRPIPE) {
        return recover(got, wakeFd, detail);
    }
    detail = StepError("reading from the device", got);
    return got;
}

// 1 when the PCM has frames (or an error state to read), 0 when woken, out of time or without
// frames, or the negative code of a failed wait.
long AlsaCapture::waitForFrames(int wakeFd, int timeoutMs, std::string& detail) {
    for (auto& fd : fds_) {
        fd.revents = 0;
    }
    fds_.back().fd = wakeFd;
    const int ready = poll(fds_.data(), fds_.size(), timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return 0;
        }
        const int error = -errno;
        detail = StepError("waiting for the device", error);
        return error;
    }
    if (ready == 0 || fds_.back().revents != 0) {
        return 0;
    }
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(
        setup_.pcm, fds_.data(), static_cast<unsigned>(fds_.size() - 1), &revents);
    if (err < 0) {
        detail = StepError("waiting for the device", err);
        return err;
    }
    if ((revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return 1;
    }
    // Woken without frames (a descriptor that stays ready): pause rather than ask again at once.
    SleepUnlessWoken(wakeFd, std::min(periodMillis(), timeoutMs));
    return 0;
}

// An overrun loses the frames that did not fit; capture goes on with the frames from now. A
// suspended device that is not yet back is asked again at the next read, so a stop is seen
// between two requests; the stream's stall clock ends one that never comes back.
long AlsaCapture::recover(long error, int wakeFd, std::string& detail) {
    const ResumeWait wait{[] { return false; },
                          [wakeFd](int millis) {
                              SleepUnlessWoken(wakeFd, millis);
                              return false;
                          }};
    auto failure = recovery_.recover(error, wait);
    if (!failure && snd_pcm_state(setup_.pcm) == SND_PCM_STATE_PREPARED) {
        pacing_.started(); // prepared again: capture starts afresh
        failure = StartIfPrepared(setup_.pcm);
    }
    if (failure) {
        detail = StepError(failure->step, failure->error);
        return failure->error;
    }
    return 0;
}

} // namespace

MMRESULT OpenAlsaCapture(const std::string& pcmName, const WAVEFORMATEX& format,
                         std::unique_ptr<CaptureDevice>& device, std::string& detail) {
    PcmSetup setup;
    const MMRESULT result = OpenPcm(pcmName, kCaptureShape, format.nSamplesPerSec, setup, detail);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    try {
        device = std::make_unique<AlsaCapture>(std::move(setup), format.nSamplesPerSec);
    } catch (const std::bad_alloc&) {
        snd_pcm_close(setup.pcm);
        detail = "setting up the recording failed";
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

} // namespace vantor
