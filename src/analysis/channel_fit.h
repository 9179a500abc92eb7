// One channel of a recording fitted to the tone: cut at its candidate breaks, the tone fitted
// to its longest clean stretch, and each candidate judged from the tone on both sides of it.
#pragma once

#include "signal_analysis.h"
#include "tone_breaks.h"

#include <cstdint>
#include <vector>

namespace vantor::analysis {

// Frames of clean tone, at the least, that a phase and level are read from.
constexpr int64_t kFewestSideFrames = 16;

struct Event {
    FrameRange range;     // the silence and the ringing around it, or the candidate frames
    FrameRange quiet{};   // a silence's own frames
    bool silence = false; // a gap for certain; otherwise a candidate to judge
};

struct ChannelFit {
    ChannelStretch active;
    int64_t cluster = 0;
    int64_t edge = 0; // frames of the onset's and end's ringing
    std::vector<Event> events;
    std::vector<ChannelStretch> clean; // one more than events: before, between and after them
    std::size_t longest = 0;
    SineFit fit;
};

// Cuts the channel at its candidates, fits the tone to its longest clean stretch and judges
// the candidates; once more at the measured frequency when that differs from the played one.
ChannelFit FitChannel(const ChannelStretch& active, double omega, int32_t rate,
                      const AnalysisOptions& options, std::vector<Discontinuity>& found);

// The first frames of a clean stretch, as many as a phase and level are read from.
ChannelStretch Head(ChannelStretch stretch);

// An angle brought into (-pi, pi].
double Wrapped(double angle);

} // namespace vantor::analysis
