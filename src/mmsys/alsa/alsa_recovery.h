// Recovery on the playback thread: from an underrun, from a suspend, and the one stall clock
// that ends a block when the device takes no frames for kStallTime.
#pragma once

#include "alsa_wait.h"
#include "stall_clock.h"

#include <alsa/asoundlib.h>

#include <optional>

namespace vantor {

// A step that failed, and ALSA's code for it.
struct StepFailure {
    const char* step;
    long error;
};

class Recovery {
public:
    Recovery(snd_pcm_t* pcm, const WakeDescriptor& stop) : pcm_(pcm), stop_(stop) {}

    // Frames were taken: the stall clock starts again, and so does the count of recoveries.
    void progressed();
    bool stalled() const;
    // Recovers from `error` (an underrun, a suspend). A device that is gone, one that keeps
    // failing, and one that stays suspended end the block: the failure comes back. A stop cuts
    // the wait for a suspended device short; the caller sees it next.
    std::optional<StepFailure> recover(long error, StopCheck stopped);

private:
    std::optional<StepFailure> resume(StopCheck stopped);

    snd_pcm_t* pcm_;
    const WakeDescriptor& stop_;
    int recoveries_ = 0; // in a row, without a frame taken
    StallClock stall_;
};

} // namespace vantor
