// Where a recorded sine may stop being one sine: silences inside it, and frames that depart from
// the sine through their two predecessors (x[n] = 2 cos(w) x[n-1] - x[n-2] holds for any
// sine of frequency w, whatever its level and phase, so any break shows at its own frame). A
// small error that a resampler leaves shows here too: these are candidates, judged elsewhere.
#pragma once

#include "sine_fit.h"

#include <cstdint>
#include <vector>

namespace vantor::analysis {

struct FrameRange {
    int64_t first = 0; // inclusive
    int64_t last = 0;  // inclusive
};

// Frames that break the recurrence, merged when at most `merge` frames apart.
std::vector<FrameRange> FindBreaks(const ChannelStretch& stretch, double omega, double stepFactor,
                                   double minimumStep, int64_t merge = 2);

// Runs of silence inside the stretch that a sine of this frequency and peak could not make by
// crossing zero.
std::vector<FrameRange> FindSilences(const ChannelStretch& stretch, double omega, int silenceLevel);

} // namespace vantor::analysis
