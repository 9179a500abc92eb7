#include "channel_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace vantor::analysis {

namespace {

// Frames of clean tone that a phase and level are read from on each side of a break: enough for
// a phase to a hundredth of a frame on an exact recording, few enough to stay local.
constexpr int64_t kSideFrames = 2048;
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

} // namespace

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

ChannelStretch Head(ChannelStretch stretch) {
    stretch.last = std::min(stretch.last, stretch.first + kSideFrames);
    return stretch;
}

namespace {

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

} // namespace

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

} // namespace vantor::analysis
