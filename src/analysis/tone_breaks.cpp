#include "tone_breaks.h"

#include <algorithm>
#include <cmath>

namespace vantor::analysis {

namespace {

// A robust spread: the median departure, scaled so that Gaussian noise gives its deviation.
// Every eighth frame tells it as well as all of them, at an eighth of the cost.
double TypicalOf(std::vector<double> magnitudes) {
    if (magnitudes.empty()) {
        return 0;
    }
    auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    return 1.4826 * *middle;
}

void AddFrame(std::vector<FrameRange>& ranges, int64_t frame, int64_t merge) {
    if (!ranges.empty() && frame - ranges.back().last <= merge) {
        ranges.back().last = frame;
    } else {
        ranges.push_back({frame, frame});
    }
}

} // namespace

std::vector<FrameRange> FindBreaks(const ChannelStretch& stretch, double omega, double stepFactor,
                                   double minimumStep, int64_t merge) {
    std::vector<FrameRange> breaks;
    if (stretch.frames() < 3) {
        return breaks;
    }
    const double twiceCosine = 2 * std::cos(omega);
    auto departure = [&](int64_t n) {
        return std::fabs(stretch.at(n) - twiceCosine * stretch.at(n - 1) + stretch.at(n - 2));
    };
    std::vector<double> sample;
    sample.reserve(static_cast<std::size_t>(stretch.frames() / 8 + 1));
    for (int64_t n = stretch.first + 2; n < stretch.last; n += 8) {
        sample.push_back(departure(n));
    }
    const double threshold = std::max(minimumStep, stepFactor * TypicalOf(std::move(sample)));
    for (int64_t n = stretch.first + 2; n < stretch.last; ++n) {
        if (departure(n) > threshold) {
            AddFrame(breaks, n, merge);
        }
    }
    return breaks;
}

std::vector<FrameRange> FindSilences(const ChannelStretch& stretch, double omega,
                                     int silenceLevel) {
    double peak = 0;
    for (int64_t n = stretch.first; n < stretch.last; ++n) {
        peak = std::max(peak, std::fabs(stretch.at(n)));
    }
    // Near a zero crossing a sine stays within the silence level for about 2 level / (peak w)
    // frames; anything longer is a silence of its own.
    const double crossing = peak * omega > 0 ? 2.0 * silenceLevel / (peak * omega) : 1e9;
    const auto shortest = static_cast<int64_t>(std::min(1e9, std::ceil(crossing))) + 2;
    std::vector<FrameRange> silences;
    int64_t runStart = -1;
    for (int64_t n = stretch.first; n <= stretch.last; ++n) {
        const bool quiet = n < stretch.last && std::fabs(stretch.at(n)) <= silenceLevel;
        if (quiet && runStart < 0) {
            runStart = n;
        } else if (!quiet && runStart >= 0) {
            if (n - runStart >= std::max<int64_t>(shortest, 3)) {
                silences.push_back({runStart, n - 1});
            }
            runStart = -1;
        }
    }
    return silences;
}

} // namespace vantor::analysis
