#include "check_verdict.h"

#include <algorithm>
#include <cstdlib>

namespace vantor::check {
namespace {

// The largest sample size among `frames` frames of `channels` from `first`.
int PeakOf(std::span<const int16_t> interleaved, std::size_t channels, std::size_t first,
           std::size_t frames) {
    int peak = 0;
    const std::size_t end = std::min(interleaved.size(), channels * (first + frames));
    for (std::size_t i = channels * first; i < end; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(interleaved[i])));
    }
    return peak;
}

} // namespace

analysis::Analysis AnalyzeHeard(std::span<const int16_t> interleaved,
                                const analysis::RecordingFormat& format,
                                const analysis::PlayedTone& tone, int64_t playedAt) {
    const auto channels = static_cast<std::size_t>(std::max(format.channels, 1));
    const std::size_t frames = interleaved.size() / channels;
    const auto rate = static_cast<std::size_t>(std::max(format.sampleRate, 1));
    const std::size_t head = std::min(frames, rate / 50);
    const std::size_t tail = std::min(frames, rate / 10);
    const int floor = std::min(PeakOf(interleaved, channels, 0, head),
                               PeakOf(interleaved, channels, frames - tail, tail));
    analysis::AnalysisOptions options;
    // Noise peaks vary from stretch to stretch: twice the floor keeps them all below the line.
    options.silenceLevel = std::max(options.silenceLevel, 2 * floor);
    return analysis::AnalyzeRecording(interleaved, format, tone, playedAt, options);
}

} // namespace vantor::check
