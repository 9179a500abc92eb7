#include "alsa_recovery.h"

#include <cerrno>

namespace vantor {

std::optional<StepFailure> StartIfPrepared(snd_pcm_t* pcm) {
    if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) {
        return std::nullopt;
    }
    const int err = snd_pcm_start(pcm);
    if (err < 0) {
        return StepFailure{"starting the device", err};
    }
    return std::nullopt;
}

// What snd_pcm_recover does, but its waits for a suspended device to come back end at a stop and
// at the stall time, and a suspend that resumes costs no recovery from the count.
std::optional<StepFailure> Recovery::recover(long error, const ResumeWait& wait) {
    if (error == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
        return StepFailure{transferStep_, -ENODEV};
    }
    if (error == -ESTRPIPE) {
        std::optional<StepFailure> failure;
        const int resumed = resume(wait, failure);
        if (failure || resumed == 0 || resumed == -EAGAIN) {
            return failure;
        }
    }
    if (++recoveries_ > kMaxRecoveries) {
        return StepFailure{transferStep_, error};
    }
    if (error == -ESTRPIPE) {
        // It cannot resume: it starts afresh.
        if (const int err = snd_pcm_prepare(pcm_); err < 0) {
            return StepFailure{transferStep_, err};
        }
        return std::nullopt;
    }
    if (snd_pcm_recover(pcm_, static_cast<int>(error), 1) < 0) {
        return StepFailure{transferStep_, error};
    }
    return std::nullopt;
}

int Recovery::resume(const ResumeWait& wait, std::optional<StepFailure>& failure) {
    int err = snd_pcm_resume(pcm_);
    while (err == -EAGAIN) {
        if (wait.stalled()) {
            failure = StepFailure{"resuming the device", -ESTRPIPE};
            return err;
        }
        if (!wait.pause(kResumeRetryMillis)) {
            return err;
        }
        err = snd_pcm_resume(pcm_);
    }
    return err;
}

} // namespace vantor
