/*
 * Judges how cleanly a recording carries a sine of known frequency. TrackSine cuts the samples
 * into windows, fits a sine to each, and groups the windows loud enough to sound into tones,
 * bridging short quiet gaps. ToneJudge then takes each group, finds its edges in the raw samples,
 * and records level changes, dips, damaged stretches and phase jumps from the windows lying wholly
 * inside. The fits share one reference phase counted from frame 0, so phases from different
 * windows can be compared directly.
 */
#include "sine_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::e2e {

const char* SineFaultName(SineFault::Kind kind) {
    switch (kind) {
    case SineFault::Kind::Dip:
        return "dip";
    case SineFault::Kind::Damaged:
        return "damaged";
    case SineFault::Kind::PhaseJump:
        return "jump";
    }
    // Reached only by a value that is none of the kinds listed above.
    return "?";
}

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// The phase of the reference sine at `frame`, exact for long recordings.
double ReferencePhase(int64_t frame, double frequency, int32_t rate) {
    // Whole cycles are dropped before scaling to radians: at 250 Hz and a rate of 44100, frame 441
    // is 2.5 cycles in, which leaves 0.5 and a phase of pi.
    const double cycles = static_cast<double>(frame) * frequency / rate;
    return kTwoPi * (cycles - std::floor(cycles));
}

// Least squares of x = a sin + b cos + d over one window.
SineWindow FitWindow(const float* x, int64_t first, int64_t count, double frequency, int32_t rate) {
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double step = kTwoPi * frequency / rate;
    // Anchoring the angle to the absolute frame keeps the fitted phase the same from window to
    // window while the tone runs undisturbed; findPhaseJumps depends on this.
    const double start = ReferencePhase(first, frequency, rate);
    for (int64_t n = 0; n < count; ++n) {
        const double angle = start + step * static_cast<double>(n);
        const double s = std::sin(angle);
        const double c = std::cos(angle);
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c;
        xs += x[n] * s, xc += x[n] * c, x1 += x[n];
    }
    const double w = static_cast<double>(count);
    // Cramer's rule on the 3x3 normal equations.
    const auto det = [](double a, double b, double c, double d, double e, double f, double g,
                        double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const double m = det(ss, sc, s1, sc, cc, c1, s1, c1, w);
    SineWindow window;
    window.firstFrame = first;
    // The equations have no single solution here, for example at frequency 0, where every sine
    // term vanishes. The window then carries only its first frame and keeps its other defaults.
    if (std::abs(m) < 1e-9) {
        return window;
    }
    const double a = det(xs, sc, s1, xc, cc, c1, x1, c1, w) / m;
    const double b = det(ss, xs, s1, sc, xc, c1, s1, x1, w) / m;
    const double d = det(ss, sc, xs, sc, cc, xc, s1, c1, x1) / m;
    double residual = 0;
    for (int64_t n = 0; n < count; ++n) {
        const double angle = start + step * static_cast<double>(n);
        const double e = x[n] - (a * std::sin(angle) + b * std::cos(angle) + d);
        residual += e * e;
    }
    // a sin + b cos equals hypot(a, b) times a sine shifted by atan2(b, a). The constant d takes
    // up any offset, so it counts neither as amplitude nor as residual, which is the RMS of what
    // the fit leaves over.
    window.amplitude = std::hypot(a, b);
    window.phase = std::atan2(b, a);
    window.residual = std::sqrt(residual / w);
    return window;
}

// Brings a phase difference into -pi to pi, so 3.0 - (-3.0) = 6.0 becomes about -0.28, the short
// way round.
double Wrapped(double radians) {
    return std::remainder(radians, kTwoPi);
}

// Takes a copy because it sorts. An even count yields the upper middle value, and an empty list
// yields 0, which callers read as "no level known".
double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

class ToneJudge {
public:
    ToneJudge(const std::vector<float>& samples, const std::vector<SineWindow>& windows,
              const SineTrackOptions& options, int64_t windowFrames)
        : samples_(samples), windows_(windows), options_(options), windowFrames_(windowFrames) {}

    bool sounding(std::size_t i) const { return windows_[i].amplitude >= options_.floor; }
    // The residual limit is relative to the window's own amplitude, so quiet and loud tones are
    // held to the same proportion of distortion.
    bool clean(std::size_t i) const {
        return sounding(i) &&
               windows_[i].residual <= options_.residualLimit * windows_[i].amplitude;
    }

    // The tone whose sounding windows run from `first` to `last`, both inclusive.
    SineTone judge(std::size_t first, std::size_t last) const {
        SineTone tone;
        // The edges are found sample by sample where the sine reaches a tenth of its level;
        // the windows wholly between them judge the tone (the others hold it only in part).
        const double reference = firstLevel(first + 1, last > first ? last - 1 : first);
        // The first and last windows may hold the tone only in part, so the reference skips them.
        // A group of one or two windows leaves none between, and the first window's amplitude
        // stands in. A reference of 0.5 puts the edge at 0.05.
        const double edge = 0.1 * (reference > 0 ? reference : windows_[first].amplitude);
        tone.onsetFrame = onset(first, edge);
        tone.endFrame = end(last, edge);
        std::size_t innerFirst = first;
        while (innerFirst <= last && windows_[innerFirst].firstFrame < tone.onsetFrame) {
            ++innerFirst;
        }
        std::size_t innerLast = last;
        while (innerLast >= innerFirst &&
               windows_[innerLast].firstFrame + windowFrames_ > tone.endFrame) {
            // The index is unsigned, so stepping below window 0 would wrap round to a huge value.
            if (innerLast == 0) {
                return tone;
            }
            --innerLast;
        }
        // No window fits wholly between the edges: the tone is returned with its onset and end but
        // without levels or faults.
        if (innerFirst > innerLast) {
            return tone;
        }
        findLevels(innerFirst, innerLast, reference, tone);
        findDips(innerFirst, innerLast, tone);
        findDamage(innerFirst, innerLast, tone);
        findPhaseJumps(innerFirst, innerLast, tone);
        // Each finder appends its own kind of fault in turn, so the list must be put in frame
        // order at the end.
        std::sort(tone.faults.begin(), tone.faults.end(),
                  [](const SineFault& a, const SineFault& b) { return a.frame < b.frame; });
        return tone;
    }

private:
    double firstLevel(std::size_t from, std::size_t to) const {
        std::vector<double> levels;
        for (std::size_t i = from; i <= to && i < windows_.size() && levels.size() < 3; ++i) {
            if (clean(i)) {
                levels.push_back(windows_[i].amplitude);
            }
        }
        return MedianOf(levels);
    }

    // The first frame from one window before `first` whose sample reaches `edge`.
    int64_t onset(std::size_t first, double edge) const {
        const int64_t from = std::max<int64_t>(0, windows_[first].firstFrame - windowFrames_);
        // The search reaches past the first sounding window, and starts one window early because a
        // tone that begins late in a window may leave that window below the floor.
        const int64_t to = windows_[first].firstFrame + 2 * windowFrames_;
        for (int64_t n = from; n < to && n < static_cast<int64_t>(samples_.size()); ++n) {
            if (std::abs(samples_[static_cast<std::size_t>(n)]) >= edge) {
                return n;
            }
        }
        return windows_[first].firstFrame;
    }

    int64_t end(std::size_t last, double edge) const {
        const int64_t from = windows_[last].firstFrame - windowFrames_;
        const int64_t to = std::min<int64_t>(static_cast<int64_t>(samples_.size()),
                                             windows_[last].firstFrame + 2 * windowFrames_);
        for (int64_t n = to - 1; n >= std::max<int64_t>(0, from); --n) {
            if (std::abs(samples_[static_cast<std::size_t>(n)]) >= edge) {
                // The end is exclusive: if frame 999 is the last to reach the edge, the tone ends
                // at 1000.
                return n + 1;
            }
        }
        return windows_[last].firstFrame + windowFrames_;
    }

    // A level holds from a clean window that differs from the level before by more than the
    // step and that the next two clean windows confirm.
    void findLevels(std::size_t from, std::size_t to, double reference, SineTone& tone) const {
        std::vector<std::size_t> cleanOnes;
        for (std::size_t i = from; i <= to; ++i) {
            if (clean(i)) {
                cleanOnes.push_back(i);
            }
        }
        if (cleanOnes.empty()) {
            return;
        }
        double level = reference;
        tone.levels.push_back({windows_[cleanOnes.front()].firstFrame, level});
        // The last two clean windows cannot open a level, since nothing is left to confirm them.
        // Writing k + 2 on the left avoids an unsigned underflow on short lists.
        for (std::size_t k = 0; k + 2 < cleanOnes.size(); ++k) {
            const double a = windows_[cleanOnes[k]].amplitude;
            // The comparison is with the level held so far, not the previous window, so slow drift
            // adds up until it passes the step. With a levelStep of 0.1 and a level of 0.5, an
            // amplitude of 0.56 qualifies, and the next two must lie within 0.028 of it.
            if (std::abs(a - level) <= options_.levelStep * level) {
                continue;
            }
            const double next1 = windows_[cleanOnes[k + 1]].amplitude;
            const double next2 = windows_[cleanOnes[k + 2]].amplitude;
            const double agree = options_.levelStep / 2 * a;
            if (std::abs(next1 - a) <= agree && std::abs(next2 - a) <= agree) {
                level = MedianOf({a, next1, next2});
                tone.levels.push_back({windows_[cleanOnes[k]].firstFrame, level});
            }
        }
    }

    // The level around window i: the median of up to three clean windows on that side.
    double around(std::size_t i, std::size_t from, std::size_t to, bool before) const {
        std::vector<double> levels;
        for (std::size_t step = 1; step <= 20 && levels.size() < 3; ++step) {
            // Both tests are written as sums because i - step could wrap below zero. The search
            // stops at the range's ends or after 20 windows, and gives 0 if it met no clean one.
            if (before ? i < from + step : i + step > to) {
                break;
            }
            const std::size_t j = before ? i - step : i + step;
            if (clean(j)) {
                levels.push_back(windows_[j].amplitude);
            }
        }
        return MedianOf(levels);
    }

    void findDips(std::size_t from, std::size_t to, SineTone& tone) const {
        bool inDip = false;
        for (std::size_t i = from; i <= to; ++i) {
            const double before = around(i, from, to, true);
            const double after = around(i, from, to, false);
            // The lower side is the yardstick so that a level change is no dip: in the first
            // window after a drop from 1.0 to 0.5, the ratio is 0.5 / 0.5 = 1.
            double level = std::min(before, after);
            if (before == 0 || after == 0) {
                // One side has no clean window, so the other side's level is used. If both are
                // missing the level is 0 and the ratio below defaults to 1, which reports nothing.
                level = std::max(before, after);
            }
            const double ratio = level > 0 ? windows_[i].amplitude / level : 1.0;
            const bool dip = ratio < options_.dipRatio;
            // A run of low windows gives one fault, carrying the frame and ratio of its first
            // window.
            if (dip && !inDip) {
                tone.faults.push_back({SineFault::Kind::Dip, windows_[i].firstFrame, ratio});
            }
            inDip = dip;
        }
    }

    void findDamage(std::size_t from, std::size_t to, SineTone& tone) const {
        bool inDamage = false;
        for (std::size_t i = from; i <= to; ++i) {
            // Windows below the floor are left to findDips. Requiring a sounding window also keeps
            // the division below to amplitudes at or above the floor.
            const bool damaged = sounding(i) && !clean(i);
            if (damaged && !inDamage) {
                tone.faults.push_back({SineFault::Kind::Damaged, windows_[i].firstFrame,
                                       windows_[i].residual / windows_[i].amplitude});
            }
            inDamage = damaged;
        }
    }

    void findPhaseJumps(std::size_t from, std::size_t to, SineTone& tone) const {
        // An index past the range means no clean window has been seen yet.
        std::size_t previous = to + 1;
        for (std::size_t i = from; i <= to; ++i) {
            if (!clean(i)) {
                continue;
            }
            if (previous <= to) {
                // Unclean windows are skipped, so a jump hidden inside a damaged stretch shows at
                // the next clean window. Ten frames lost from a 1000 Hz tone at a rate of 48000
                // give a step of 2 pi * 10 / 48, about 1.31.
                const double step = Wrapped(windows_[i].phase - windows_[previous].phase);
                if (std::abs(step) > options_.phaseLimit) {
                    tone.faults.push_back(
                        {SineFault::Kind::PhaseJump, windows_[i].firstFrame, step});
                }
            }
            // The new phase becomes the baseline, so a lasting shift is reported once.
            previous = i;
        }
    }

    // The judge keeps references only; samples, windows and options must outlive it.
    const std::vector<float>& samples_;
    const std::vector<SineWindow>& windows_;
    const SineTrackOptions& options_;
    int64_t windowFrames_;
};

} // namespace

// Windows lie back to back, and a remainder shorter than a window is dropped: 1050 samples in
// windows of 100 give 10. windowFrames must be positive, or the loop would not advance.
std::vector<SineWindow> FitSineWindows(const std::vector<float>& samples, double frequency,
                                       int32_t rate, int64_t windowFrames) {
    std::vector<SineWindow> windows;
    const auto total = static_cast<int64_t>(samples.size());
    for (int64_t first = 0; first + windowFrames <= total; first += windowFrames) {
        windows.push_back(FitWindow(samples.data() + first, first, windowFrames, frequency, rate));
    }
    return windows;
}

std::vector<SineTone> TrackSine(const std::vector<float>& samples,
                                const SineTrackOptions& options) {
    // At least 8 frames keep the window well above the fit's three unknowns; 0.01 seconds at a
    // rate of 44100 gives 441.
    const auto windowFrames =
        std::max<int64_t>(8, std::llround(options.windowSeconds * options.rate));
    const std::vector<SineWindow> windows =
        FitSineWindows(samples, options.frequency, options.rate, windowFrames);
    const ToneJudge judge(samples, windows, options, windowFrames);
    // Rounded up, so 0.05 seconds of silence in windows of 0.02 takes 3 quiet windows to end a
    // tone.
    const auto silenceWindows =
        static_cast<std::size_t>(std::ceil(options.silenceSeconds / options.windowSeconds));
    std::vector<SineTone> tones;
    std::size_t i = 0;
    while (i < windows.size()) {
        if (!judge.sounding(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        std::size_t last = i;
        std::size_t quiet = 0;
        // Shorter gaps stay inside the tone, where findDips can report them; a sounding window
        // resets the count.
        for (++i; i < windows.size() && quiet < silenceWindows; ++i) {
            if (judge.sounding(i)) {
                last = i;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        tones.push_back(judge.judge(first, last));
        // Goes back to just after the last sounding window; the outer loop then steps over the
        // quiet ones.
        i = last + 1;
    }
    return tones;
}

} // namespace vantor::e2e
