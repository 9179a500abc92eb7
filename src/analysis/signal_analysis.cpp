#include "signal_analysis.h"

#include "tone_breaks.h"
#include "tone_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace vantor::analysis {

namespace {

constexpr double kFullScale = 32768;
// Frames of clean tone that a phase and level are read from on each side of a break: enough for
// a phase to a hundredth of a frame on an exact recording, few enough to stay local.
constexpr int64_t kSideFrames = 2048;
constexpr int64_t kFewestSideFrames = 16;
// A side shorter than this is read on past the candidates next to it: a fit over fewer frames
// tells the phase and level of a low tone too loosely.
constexpr int64_t kShortestSide = 64;
// A level that changes by more than this at an unchanged phase is a step, not a click.
constexpr double kLevelStepRatio = 0.005;
// A departure from the tone larger than this against its amplitude (-46 dB) is a click, even
// where the tone goes on unchanged after it; a resampler's or codec's steady error (-60 dB and
// below) stays well under it.
constexpr double kClickRatio = 0.005;
// A resampler's filter rings at the tone's onset and end for about its length: no break is
// looked for that close to either.
constexpr double kEdgeSeconds = 0.005;
// Candidates closer than this are one event: a filter spreads one break over its length.
constexpr double kClusterSeconds = 0.001;
constexpr int64_t kFewestClusterFrames = 8;
// Rounds of judging; each drops the candidates that the tone on both sides shows to be no break.
constexpr int kJudgingRounds = 6;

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
    FrameRange range;     // the silence and the ringing around it, or the candidate frames
    FrameRange quiet{};   // a silence's own frames
    bool silence = false; // a gap for certain; otherwise a candidate to judge
};

struct ChannelFit {
    ChannelStretch active;
    int64_t cluster = kFewestClusterFrames;
    int64_t edge = 0; // frames of the onset's and end's ringing
    std::vector<Event> events;
    std::vector<ChannelStretch> clean; // one more than events: before, between and after them
    std::size_t longest = 0;
    SineFit fit;
};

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

// Silences, each with the candidates that its edges' ringing makes, and the other candidates,
// merged when closer than the cluster; none within the onset's and end's ringing.
std::vector<Event> FindEvents(const ChannelFit& work, double omega,
                              const AnalysisOptions& options) {
    const ChannelStretch& active = work.active;
    auto inside = [&](const FrameRange& range) {
        return range.first >= active.first + work.edge && range.last < active.last - work.edge;
    };
    std::vector<Event> events;
    for (const FrameRange& silence : FindSilences(active, omega, options.silenceLevel)) {
        if (inside(silence)) {
            events.push_back({silence, silence, true});
        }
    }
    std::vector<Event> candidates;
    for (const FrameRange& step :
         FindBreaks(active, omega, options.stepFactor, options.minimumStep, work.cluster)) {
        if (!inside(step)) {
            continue;
        }
        auto near = std::find_if(events.begin(), events.end(), [&](const Event& silence) {
            return step.last >= silence.range.first - work.cluster &&
                   step.first <= silence.range.last + work.cluster;
        });
        if (near != events.end()) {
            near->range.first = std::min(near->range.first, step.first);
            near->range.last = std::max(near->range.last, step.last);
        } else {
            candidates.push_back({step, {}, false});
        }
    }
    events.insert(events.end(), candidates.begin(), candidates.end());
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.range.first < b.range.first; });
    return events;
}

// The clean stretches between the events, without the onset's and end's ringing.
void Cut(ChannelFit& work) {
    work.clean.clear();
    const ChannelStretch& active = work.active;
    int64_t from = active.first + work.edge;
    for (const Event& event : work.events) {
        const int64_t end = std::max(from, event.range.first - (event.silence ? 0 : 1));
        work.clean.push_back({active.interleaved, active.stride, active.channel, from, end});
        from = std::max(end, event.range.last + 1);
    }
    work.clean.push_back({active.interleaved, active.stride, active.channel, from,
                          std::max(from, active.last - work.edge)});
    work.longest = static_cast<std::size_t>(
        std::max_element(work.clean.begin(), work.clean.end(),
                         [](const ChannelStretch& a, const ChannelStretch& b) {
                             return a.frames() < b.frames();
                         }) -
        work.clean.begin());
}

ChannelStretch Tail(ChannelStretch stretch) {
    stretch.first = std::max(stretch.first, stretch.last - kSideFrames);
    return stretch;
}

ChannelStretch Head(ChannelStretch stretch) {
    stretch.last = std::min(stretch.last, stretch.first + kSideFrames);
    return stretch;
}

// The clean tone before event `index`, read on past candidates when short, never past a
// silence.
ChannelStretch Before(const ChannelFit& work, std::size_t index) {
    ChannelStretch side = Tail(work.clean[index]);
    if (side.frames() < kShortestSide) {
        int64_t bound = work.active.first + work.edge;
        for (std::size_t i = 0; i < index; ++i) {
            if (work.events[i].silence) {
                bound = work.events[i].range.last + 1;
            }
        }
        side.first = std::max(bound, side.last - kShortestSide);
    }
    return side;
}

ChannelStretch After(const ChannelFit& work, std::size_t index) {
    ChannelStretch side = Head(work.clean[index + 1]);
    if (side.frames() < kShortestSide) {
        int64_t bound = work.active.last - work.edge;
        for (std::size_t i = work.events.size(); i-- > index + 1;) {
            if (work.events[i].silence) {
                bound = work.events[i].range.first;
            }
        }
        side.last = std::min(bound, side.first + kShortestSide);
    }
    return side;
}

// The frame at which the recording stops following `from` and starts following `to`: the one
// that leaves the least square error on both sides. On an exact recording it is the break's own
// frame; where a filter spread the break, the middle of its spread.
template <typename From, typename To>
int64_t ChangeFrame(const ChannelStretch& active, int64_t lo, int64_t hi, From from, To to) {
    lo = std::max(lo, active.first);
    hi = std::min(hi, active.last - 1);
    double cost = 0;
    for (int64_t n = lo; n <= hi; ++n) {
        const double miss = active.at(n) - to(n);
        cost += miss * miss;
    }
    double best = cost;
    int64_t frame = lo;
    for (int64_t n = lo; n <= hi; ++n) {
        const double early = active.at(n) - from(n);
        const double late = active.at(n) - to(n);
        cost += early * early - late * late;
        if (cost < best) {
            best = cost;
            frame = n + 1;
        }
    }
    return frame;
}

// The first frame of a click: where its departure from the tone before reaches half its peak,
// the middle of its onset however a filter spread it.
int64_t ClickFrame(const ChannelStretch& active, const SineFit& before, const FrameRange& range,
                   const AnalysisOptions& options) {
    const int64_t lo = std::max(active.first, range.first - 2);
    const int64_t hi = std::min(active.last - 1, range.last);
    double peak = 0;
    for (int64_t n = lo; n <= hi; ++n) {
        peak = std::max(peak, std::fabs(active.at(n) - before.valueAt(static_cast<double>(n))));
    }
    const double allowed =
        std::max({options.minimumStep / 2, 4 * std::sqrt(before.residualPower), peak / 2});
    for (int64_t n = lo; n <= hi; ++n) {
        if (std::fabs(active.at(n) - before.valueAt(static_cast<double>(n))) >= allowed) {
            return n;
        }
    }
    return range.first;
}

double PeakDeparture(const ChannelStretch& active, const SineFit& before, const FrameRange& range) {
    double peak = 0;
    for (int64_t n = std::max(active.first, range.first); n <= range.last; ++n) {
        peak = std::max(peak, std::fabs(active.at(n) - before.valueAt(static_cast<double>(n))));
    }
    return peak;
}

// What event `index` is, judged from the tone on each side of it; nothing when the tone goes on
// unchanged and the departure is small against it: a steady error, not a break.
std::optional<Discontinuity> Judge(const ChannelFit& work, std::size_t index,
                                   const AnalysisOptions& options) {
    const Event& event = work.events[index];
    const ChannelStretch& active = work.active;
    Discontinuity found;
    found.kind = event.silence ? Discontinuity::Kind::Gap : Discontinuity::Kind::Click;
    found.frame = event.silence ? event.quiet.first : event.range.first;
    found.frames = event.silence ? event.quiet.last - event.quiet.first + 1 : 0;
    const ChannelStretch beforeSide = Before(work, index);
    const ChannelStretch afterSide = After(work, index);
    if (beforeSide.frames() < kFewestSideFrames || afterSide.frames() < kFewestSideFrames) {
        return found;
    }
    const double omega = work.fit.omega;
    const SineFit before = FitAtFrequency(beforeSide, omega);
    const SineFit after = FitAtFrequency(afterSide, omega);
    auto was = [&](int64_t n) { return before.valueAt(static_cast<double>(n)); };
    auto will = [&](int64_t n) { return after.valueAt(static_cast<double>(n)); };
    auto none = [](int64_t) { return 0.0; };
    const auto at = static_cast<double>(event.range.first);
    const double turn = Wrapped(after.phaseAt(at) - before.phaseAt(at));
    found.jump = std::llround(turn / omega);
    if (event.silence) {
        const int64_t first =
            ChangeFrame(active, event.range.first - 2, event.quiet.first + 1, was, none);
        const int64_t end = ChangeFrame(active, event.quiet.last, event.range.last + 2, none, will);
        found.frame = first;
        found.frames = std::max<int64_t>(1, end - first);
        return found;
    }
    const double level = after.amplitude() / before.amplitude();
    if (std::fabs(turn) > omega / 2 || std::fabs(level - 1) > kLevelStepRatio) {
        found.kind = std::fabs(turn) > omega / 2 ? Discontinuity::Kind::Skip
                                                 : Discontinuity::Kind::LevelStep;
        found.frame = ChangeFrame(active, event.range.first - 2, event.range.last + 2, was, will);
        return found;
    }
    if (PeakDeparture(active, before, event.range) > kClickRatio * before.amplitude()) {
        found.frame = ClickFrame(active, before, event.range, options);
        return found;
    }
    return std::nullopt;
}

// Judges every candidate from the tone on both sides, drops those that are no break, and
// judges again with the longer sides that leaves, until none is dropped.
std::vector<Discontinuity> JudgeEvents(ChannelFit& work, const AnalysisOptions& options) {
    std::vector<Discontinuity> found;
    for (int round = 0; round < kJudgingRounds; ++round) {
        found.clear();
        std::vector<Event> kept;
        for (std::size_t i = 0; i < work.events.size(); ++i) {
            if (const std::optional<Discontinuity> judged = Judge(work, i, options)) {
                found.push_back(*judged);
                kept.push_back(work.events[i]);
            }
        }
        const bool settled = kept.size() == work.events.size();
        work.events = std::move(kept);
        Cut(work);
        if (settled) {
            break;
        }
    }
    return found;
}

// Cuts the channel at its candidates, fits the tone to its longest clean stretch and judges
// the candidates; once more at the measured frequency when that differs from the played one.
ChannelFit FitChannel(const ChannelStretch& active, double omega, int32_t rate,
                      const AnalysisOptions& options, std::vector<Discontinuity>& found) {
    ChannelFit work{active, kFewestClusterFrames, 0, {}, {}, 0, {}};
    work.cluster = std::max<int64_t>(kFewestClusterFrames, std::llround(kClusterSeconds * rate));
    // A tone too short to spare its edges is read whole.
    const auto edge = static_cast<int64_t>(std::llround(kEdgeSeconds * rate));
    work.edge = active.frames() > 8 * edge ? edge : 0;
    work.events = FindEvents(work, omega, options);
    Cut(work);
    work.fit = FitSine(work.clean[work.longest], omega);
    if (std::fabs(work.fit.omega - omega) > 1e-7 * omega) {
        work.events = FindEvents(work, work.fit.omega, options);
        Cut(work);
        work.fit = FitSine(work.clean[work.longest], work.fit.omega);
    }
    found = JudgeEvents(work, options);
    work.fit = FitSine(work.clean[work.longest], work.fit.omega);
    return work;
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
