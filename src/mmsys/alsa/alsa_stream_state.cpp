#include "alsa_stream_state.h"

#include "alsa_error.h"
#include "plain_failure.h"

namespace vantor {

bool PlaybackShared::claim(const PlaybackJob& job, Outcome outcome) {
    if (active.serial != job.serial || job.serial == 0) {
        return false; // already let go (reset did not wait for a stuck device)
    }
    active = PlaybackJob{};
    blockFailure = outcome == Outcome::Failed ? PlainFailure(failureError) + " (" + lastError + ")"
                                              : std::string();
    if (silent) {
        return false;
    }
    job.header->dwFlags = (job.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    return true;
}

void PlaybackShared::fail(const char* step, long error) {
    std::lock_guard lock(mutex);
    lastError = StepError(step, error);
    // A thread coming back late from a block that was let go must not blame the next one.
    if (failureError == 0 && active.serial == threadJob) {
        failureError = static_cast<int>(error);
    }
}

} // namespace vantor
