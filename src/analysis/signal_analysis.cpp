#include "signal_analysis.h"

#include "tone_breaks.h"
#include "tone_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vantor::analysis {

namespace {

constexpr double kFullScale = 32768;
// Frames of clean tone that a phase and level are read from on each side of a break: enough for
// a phase to a hundredth of a frame on an exact recording, few enough to stay local.
constexpr int64_t kSideFrames = 2048;
constexpr int64_t kFewestSideFrames = 16;
// A level that changes by more than this at an unchanged phase is a step, not a click.
constexpr double kLevelStepRatio = 0.005;

double Decibels(double amplitudeRatio) {
    return 20 * std::log10(amplitudeRatio);
}

double Wrapped(double angle) {
    const double turn = 2 * std::numbers::pi;
    angle = std::fmod(angle, turn);
    if (angle <= -std::numbers::pi) {
        angle += turn;
    } else if (angle > std::numbers::pi) {
        angle -= turn;
    }
    return angle;
}

struct Event {
    FrameRange range;
    bool silence = false;
};

struct ChannelFit {
    ChannelStretch active;
    std::vector<Event> events;
    std::vector<ChannelStretch> clean; // one more than events: before, between and after them
    std::size_t longest = 0;
    SineFit fit;
};

// Frames from the first to the last that are not silence; empty when all are.
ChannelStretch ActiveStretch(std::span<const int16_t> interleaved, int channel, int level) {
    ChannelStretch stretch{interleaved, channel, 0, 0};
    const auto frames = static_cast<int64_t>(interleaved.size() / 2);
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

std::vector<Event> FindEvents(const ChannelStretch& active, double omega,
                              const AnalysisOptions& options) {
    std::vector<Event> events;
    const std::vector<FrameRange> silences = FindSilences(active, omega, options.silenceLevel);
    for (const FrameRange& silence : silences) {
        events.push_back({silence, true});
    }
    for (const FrameRange& step :
         FindBreaks(active, omega, options.stepFactor, options.minimumStep)) {
        const bool edgeOfSilence =
            std::any_of(silences.begin(), silences.end(), [&](const FrameRange& silence) {
                return step.last >= silence.first - 2 && step.first <= silence.last + 3;
            });
        if (!edgeOfSilence) {
            events.push_back({step, false});
        }
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.range.first < b.range.first; });
    return events;
}

void Cut(ChannelFit& work, double omega, const AnalysisOptions& options) {
    work.events = FindEvents(work.active, omega, options);
    work.clean.clear();
    int64_t from = work.active.first;
    for (const Event& event : work.events) {
        const int64_t end = std::max(from, event.range.first - (event.silence ? 0 : 1));
        work.clean.push_back({work.active.interleaved, work.active.channel, from, end});
        from = std::max(end, event.range.last + 1);
    }
    work.clean.push_back(
        {work.active.interleaved, work.active.channel, from, std::max(from, work.active.last)});
    work.longest = static_cast<std::size_t>(
        std::max_element(work.clean.begin(), work.clean.end(),
                         [](const ChannelStretch& a, const ChannelStretch& b) {
                             return a.frames() < b.frames();
                         }) -
        work.clean.begin());
}

// Cuts the channel at its breaks and fits the tone to its longest clean stretch, once more at
// the measured frequency when that differs from the played one.
ChannelFit FitChannel(const ChannelStretch& active, double omega, const AnalysisOptions& options) {
    ChannelFit work{active, {}, {}, 0, {}};
    Cut(work, omega, options);
    work.fit = FitSine(work.clean[work.longest], omega);
    if (std::fabs(work.fit.omega - omega) > 1e-7 * omega) {
        Cut(work, work.fit.omega, options);
        work.fit = FitSine(work.clean[work.longest], work.fit.omega);
    }
    return work;
}

ChannelStretch Tail(ChannelStretch stretch) {
    stretch.first = std::max(stretch.first, stretch.last - kSideFrames);
    return stretch;
}

ChannelStretch Head(ChannelStretch stretch) {
    stretch.last = std::min(stretch.last, stretch.first + kSideFrames);
    return stretch;
}

// The first frame of a break that leaves the tone before it.
int64_t FirstDeparture(const ChannelStretch& active, const SineFit& before, const FrameRange& range,
                       const AnalysisOptions& options) {
    const double allowed = std::max(options.minimumStep / 2, 4 * std::sqrt(before.residualPower));
    for (int64_t n = std::max(active.first, range.first - 2); n <= range.last; ++n) {
        if (std::fabs(active.at(n) - before.valueAt(static_cast<double>(n))) > allowed) {
            return n;
        }
    }
    return range.first;
}

Discontinuity Classify(const ChannelFit& work, std::size_t index, const AnalysisOptions& options) {
    const Event& event = work.events[index];
    Discontinuity found;
    found.kind = event.silence ? Discontinuity::Kind::Gap : Discontinuity::Kind::Click;
    found.frame = event.range.first;
    found.frames = event.silence ? event.range.last - event.range.first + 1 : 0;
    const ChannelStretch& beforeStretch = work.clean[index];
    const ChannelStretch& afterStretch = work.clean[index + 1];
    if (beforeStretch.frames() < kFewestSideFrames || afterStretch.frames() < kFewestSideFrames) {
        return found;
    }
    const double omega = work.fit.omega;
    const SineFit before = FitAtFrequency(Tail(beforeStretch), omega);
    const SineFit after = FitAtFrequency(Head(afterStretch), omega);
    const auto at = static_cast<double>(event.range.first);
    const double turn = Wrapped(after.phaseAt(at) - before.phaseAt(at));
    found.jump = std::llround(turn / omega);
    if (event.silence) {
        return found;
    }
    found.frame = FirstDeparture(work.active, before, event.range, options);
    if (std::fabs(turn) > omega / 2) {
        found.kind = Discontinuity::Kind::Skip;
    } else if (std::fabs(after.amplitude() / before.amplitude() - 1) > kLevelStepRatio) {
        found.kind = Discontinuity::Kind::LevelStep;
    }
    return found;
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

void Measure(const ChannelFit& work, const PlayedTone& tone, double omega,
             const AnalysisOptions& options, ChannelAnalysis& out) {
    const SineFit& fit = work.fit;
    const double perFrame = tone.sampleRate / (2 * std::numbers::pi);
    out.frequency = fit.omega * perFrame;
    out.frequencyError = out.frequency - omega * perFrame;
    out.levelDbfs = Decibels(fit.amplitude() / kFullScale);
    const double expectedPeak = ExpectedPeak(tone, LevelOf(tone, work.active.channel));
    out.levelError =
        out.expected && expectedPeak > 0 ? Decibels(fit.amplitude() / expectedPeak) : 0.0;
    const double power = fit.power();
    out.thdnDb = power > 0 ? 10 * std::log10(std::max(fit.residualPower, 1e-300) / power)
                           : std::numeric_limits<double>::infinity();
    out.present = fit.amplitude() > 2.0 * options.silenceLevel && out.thdnDb <= -options.presenceDb;
    for (std::size_t i = 0; i < work.events.size(); ++i) {
        out.discontinuities.push_back(Classify(work, i, options));
    }
}

// The recording frame that holds the block's first frame: the block starts at phase 0, so the
// phase of the tone's first sounding frame says how far into the block it is.
int64_t BlockStart(const ChannelFit& work, const PlayedTone& tone) {
    const ChannelStretch& first = work.clean.front();
    if (first.frames() < kFewestSideFrames) {
        return work.active.first;
    }
    const SineFit fit = FitAtFrequency(Head(first), work.fit.omega);
    double phase = fit.phaseAt(static_cast<double>(work.active.first));
    if (tone.amplitude < 0) {
        phase += std::numbers::pi;
    }
    const double turn = 2 * std::numbers::pi;
    phase = std::fmod(std::fmod(phase, turn) + turn, turn);
    const auto intoBlock = std::llround(phase / work.fit.omega);
    const auto period = std::llround(turn / work.fit.omega);
    return work.active.first - (intoBlock >= period ? 0 : intoBlock);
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

Analysis AnalyzeRecording(std::span<const int16_t> interleaved, const PlayedTone& tone,
                          int64_t playedAt, const AnalysisOptions& options) {
    Analysis analysis;
    const double omega = PlayedOmega(tone.sampleRate, tone.frequency);
    ChannelAnalysis* outs[2] = {&analysis.left, &analysis.right};
    std::vector<ChannelFit> fits;
    for (int channel = 0; channel < 2; ++channel) {
        ChannelAnalysis& out = *outs[channel];
        out.expected = LevelOf(tone, channel) > 0;
        const ChannelStretch active = ActiveStretch(interleaved, channel, options.silenceLevel);
        if (active.frames() == 0 || omega <= 0) {
            out.leakageDb = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        fits.push_back(FitChannel(active, omega, options));
        Measure(fits.back(), tone, omega, options, out);
        const int64_t start = BlockStart(fits.back(), tone);
        if (out.present && (analysis.firstFrameHeard < 0 || start < analysis.firstFrameHeard)) {
            analysis.firstFrameHeard = start;
        }
        analysis.lastFrameHeard = std::max(analysis.lastFrameHeard, active.last - 1);
    }
    for (const ChannelFit& work : fits) {
        ChannelStretch other = work.clean[work.longest];
        other.channel = 1 - other.channel;
        const double theirs = FitAtFrequency(other, work.fit.omega).amplitude();
        outs[work.active.channel]->leakageDb = Decibels(theirs / work.fit.amplitude());
    }
    analysis.delayFrames = analysis.firstFrameHeard < 0 ? 0 : analysis.firstFrameHeard - playedAt;
    return analysis;
}

} // namespace vantor::analysis
