// ALSA's recovery, for a PCM that plays and one that records alike: from an underrun or an
// overrun, from a suspend, and the start of a PCM that a recovery left prepared.
#pragma once

#include <alsa/asoundlib.h>

#include <functional>
#include <optional>

namespace vantor {

// Recoveries in a row without a frame moved before the stream is given up.
inline constexpr int kMaxRecoveries = 8;
// While a suspended device is not yet back, how often it is asked to resume.
inline constexpr int kResumeRetryMillis = 100;

// A step that failed, and ALSA's code for it.
struct StepFailure {
    const char* step;
    long error;
};

// Starts a PCM that stands prepared; one in any other state is left as it is.
std::optional<StepFailure> StartIfPrepared(snd_pcm_t* pcm);

// How a recovery waits for a suspended device to come back, between two requests to resume.
struct ResumeWait {
    // The stream's stall time has run out: the device stays suspended, and that is the failure.
    std::function<bool()> stalled;
    // Sleeps kResumeRetryMillis, cut short by a stop; false when the recovery is to return and
    // the caller comes back (a stop to see, or a reader that waits in steps of its own).
    std::function<bool(int millis)> pause;
};

// Used on the stream's thread alone.
class Recovery {
public:
    // `transferStep` names the failing step in the words of the direction ("writing to the
    // device", "reading from the device").
    Recovery(snd_pcm_t* pcm, const char* transferStep) : pcm_(pcm), transferStep_(transferStep) {}

    // Frames moved: the count of recoveries in a row starts again.
    void progressed() { recoveries_ = 0; }
    // Recovers from `error`: a suspended device is resumed (or prepared again when it cannot
    // be), an underrun or overrun prepares the device again. A device that is gone, one that
    // keeps failing, and one that stays suspended give the failure. A PCM that was prepared
    // again stands prepared: the caller starts it when it is to run.
    std::optional<StepFailure> recover(long error, const ResumeWait& wait);

private:
    // Resumes a suspended device: 0 once it is back, -EAGAIN when the wait ended before, or
    // ALSA's code for a device that cannot resume.
    int resume(const ResumeWait& wait, std::optional<StepFailure>& failure);

    snd_pcm_t* const pcm_;
    const char* const transferStep_;
    int recoveries_ = 0; // in a row, without a frame moved
};

} // namespace vantor
