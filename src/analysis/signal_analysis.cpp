#include "signal_analysis.h"

#include "channel_fit.h"
#include "tone_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace vantor::analysis {

namespace {

constexpr double kFullScale = 32768;

double Decibels(double amplitudeRatio) {
    return 20 * std::log10(amplitudeRatio);
}

// Frames from the first to the last that are not silence; empty when all are.
ChannelStretch ActiveStretch(std::span<const int16_t> interleaved, int stride, int channel,
                             int level) {
    ChannelStretch stretch{interleaved, stride, channel, 0, 0};
    const auto frames = static_cast<int64_t>(interleaved.size() / static_cast<std::size_t>(stride));
    int64_t first = -1;
    int64_t last = -1;
    for (int64_t n = 0; n < frames; ++n) {
        if (std::fabs(stretch.at(n)) > level) {
            first = first < 0 ? n : first;
            last = n;
        }
    }
    if (first >= 0) {
        stretch.first = first;
        stretch.last = last + 1;
    }
    return stretch;
}

uint16_t LevelOf(const PlayedTone& tone, int channel) {
    const bool plays = tone.channels == ChannelChoice::Both ||
                       (channel == 0 ? tone.channels == ChannelChoice::LeftOnly
                                     : tone.channels == ChannelChoice::RightOnly);
    if (!plays) {
        return 0;
    }
    return channel == 0 ? tone.leftLevel : tone.rightLevel;
}

// The tone's peak as the program writes it. Both the synthesis and the volume rule truncate
// toward zero, which takes 1/2 off each sample's size on average: 2/pi off the sine's peak.
double ExpectedPeak(const PlayedTone& tone, uint16_t level) {
    if (level == 0) {
        return 0;
    }
    const double truncation = 2 / std::numbers::pi;
    const double synthesised = std::fabs(static_cast<double>(tone.amplitude)) - truncation;
    return level == 0xFFFF ? synthesised : synthesised * level / 0xFFFF - truncation;
}

void Measure(const ChannelFit& work, double playedHertz, int32_t rate,
             const AnalysisOptions& options, ChannelAnalysis& out) {
    const SineFit& fit = work.fit;
    out.frequency = fit.omega * rate / (2 * std::numbers::pi);
    out.frequencyError = out.frequency - playedHertz;
    out.levelDbfs = Decibels(fit.amplitude() / kFullScale);
    const double power = fit.power();
    out.thdnDb = power > 0 ? 10 * std::log10(std::max(fit.residualPower, 1e-300) / power)
                           : std::numeric_limits<double>::infinity();
    out.present = fit.amplitude() > 2.0 * options.silenceLevel && out.thdnDb <= -options.presenceDb;
}

// The recording frame that holds the block's first frame: the block starts at phase 0, so it
// is the frame of phase 0 nearest to where the tone's onset shows. The onset is read where the
// tone first reaches a quarter of its peak, which a filter's ringing before it never does.
int64_t BlockStart(const ChannelFit& work, const PlayedTone& tone) {
    const ChannelStretch& first = work.clean.front();
    if (first.frames() < kFewestSideFrames) {
        return work.active.first;
    }
    const SineFit fit = FitAtFrequency(Head(first), work.fit.omega);
    int64_t reached = work.active.first;
    while (reached < first.last && std::fabs(work.active.at(reached)) < fit.amplitude() / 4) {
        ++reached;
    }
    const double onset = static_cast<double>(reached) - std::asin(0.25) / work.fit.omega;
    double phase = fit.phaseAt(onset);
    if (tone.amplitude < 0) {
        phase += std::numbers::pi;
    }
    return std::llround(onset - Wrapped(phase) / work.fit.omega);
}

} // namespace

double ExpectedLevelDbfs(const PlayedTone& tone, int channel) {
    const double peak = ExpectedPeak(tone, LevelOf(tone, channel));
    return peak > 0 ? Decibels(peak / kFullScale) : -std::numeric_limits<double>::infinity();
}

double PlayedOmega(int32_t sampleRate, int32_t frequency) {
    if (frequency == 0) {
        return 0;
    }
    return 2 * std::numbers::pi / static_cast<double>(TonePeriod(sampleRate, frequency));
}

double PlayedHertz(int32_t sampleRate, int32_t frequency) {
    return PlayedOmega(sampleRate, frequency) * sampleRate / (2 * std::numbers::pi);
}

Analysis AnalyzeRecording(std::span<const int16_t> interleaved, const RecordingFormat& format,
                          const PlayedTone& tone, int64_t playedAt,
                          const AnalysisOptions& options) {
    Analysis analysis;
    analysis.sampleRate = format.sampleRate;
    const int stride = std::max(format.channels, 1);
    analysis.channels.resize(static_cast<std::size_t>(stride));
    const double hertz = PlayedHertz(tone.sampleRate, tone.frequency);
    // The played tone as the recording's rate counts it.
    const double omega =
        format.sampleRate > 0 ? 2 * std::numbers::pi * hertz / format.sampleRate : 0.0;
    for (int channel = 0; channel < stride; ++channel) {
        ChannelAnalysis& out = analysis.channels[static_cast<std::size_t>(channel)];
        const ChannelStretch active =
            ActiveStretch(interleaved, stride, channel, options.silenceLevel);
        if (active.frames() == 0 || !(omega > 0 && omega < std::numbers::pi)) {
            continue;
        }
        const ChannelFit work =
            FitChannel(active, omega, format.sampleRate, options, out.discontinuities);
        Measure(work, hertz, format.sampleRate, options, out);
        const int64_t start = BlockStart(work, tone);
        if (out.present && (analysis.firstFrameHeard < 0 || start < analysis.firstFrameHeard)) {
            analysis.firstFrameHeard = start;
        }
        analysis.lastFrameHeard = std::max(analysis.lastFrameHeard, active.last - 1);
    }
    analysis.delayFrames = analysis.firstFrameHeard < 0 ? 0 : analysis.firstFrameHeard - playedAt;
    return analysis;
}

} // namespace vantor::analysis
