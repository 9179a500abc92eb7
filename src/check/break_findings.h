// The breaks in a channel's tone by kind, in the two ways a verdict tells them: a short summary
// for the figures ("1 gap, 2 clicks") and one sentence per cause for the findings.
#pragma once

#include "signal_analysis.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::check {

// Gaps are silence in the tone, lost frames are tone that never came out (both are what an
// output that ran dry makes); repeated frames, clicks and level steps are not.
struct BreakCounts {
    std::size_t gaps = 0;
    int64_t gapFrames = 0;
    std::size_t lost = 0;
    int64_t lostFrames = 0;
    std::size_t repeated = 0;
    std::size_t clicks = 0;
    std::size_t levelSteps = 0;
};

BreakCounts CountKinds(const std::vector<analysis::Discontinuity>& breaks);
// Each kind with its count: "1 gap, 2 clicks"; "no gaps" when there is none.
std::string BreakSummary(const BreakCounts& counts);
// One sentence per cause, each kind in its own words, each ending in a space; empty for none.
std::string BreakFindings(const BreakCounts& counts, int32_t rate);

} // namespace vantor::check
