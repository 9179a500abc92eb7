#include "alsa_recovery.h"

#include <cerrno>

namespace vantor {
namespace {

// Recoveries in a row without a frame written before the block is given up.
constexpr int kMaxRecoveries = 8;
// While a suspended device is not yet back, how often it is asked to resume.
constexpr int kResumeRetryMillis = 100;

} // namespace

void Recovery::progressed() {
    recoveries_ = 0;
    stall_.progressed();
}

bool Recovery::stalled() const {
    return stall_.stalled();
}

// An underrun re-prepares the device, a suspend resumes it (or re-prepares it when it cannot
// resume).
std::optional<StepFailure> Recovery::recover(long error, StopCheck stopped) {
    if (error == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
        return StepFailure{"writing to the device", -ENODEV};
    }
    if (++recoveries_ > kMaxRecoveries) {
        return StepFailure{"writing to the device", error};
    }
    if (error == -ESTRPIPE) {
        return resume(stopped);
    }
    if (snd_pcm_recover(pcm_, static_cast<int>(error), 1) < 0) {
        return StepFailure{"writing to the device", error};
    }
    return std::nullopt;
}

// What snd_pcm_recover does for a suspended device, but its waits for the device to come back
// end at a stop, and at the stall time.
std::optional<StepFailure> Recovery::resume(StopCheck stopped) {
    int err = snd_pcm_resume(pcm_);
    while (err == -EAGAIN) {
        if (stalled()) {
            return StepFailure{"resuming the device", -ESTRPIPE};
        }
        stop_.sleep(kResumeRetryMillis);
        if (stopped()) {
            return std::nullopt;
        }
        err = snd_pcm_resume(pcm_);
    }
    if (err < 0 && (err = snd_pcm_prepare(pcm_)) < 0) {
        return StepFailure{"writing to the device", err};
    }
    return std::nullopt;
}

} // namespace vantor
