// Least-squares fits of one sine to a stretch of one channel of a recording.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace vantor::analysis {

// One channel of interleaved frames of `stride` channels, frames [first, last).
struct ChannelStretch {
    std::span<const int16_t> interleaved;
    int stride = 2;
    int channel = 0;
    int64_t first = 0;
    int64_t last = 0;

    double at(int64_t frame) const {
        return interleaved[static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame) +
                           static_cast<std::size_t>(channel)];
    }
    int64_t frames() const { return last - first; }
};

// x(n) = cosine cos(w t) + sine sin(w t) + offset, t = n - centre: the centre keeps the sums
// well conditioned however far into the recording the stretch lies.
struct SineFit {
    double omega = 0; // radians per frame
    double centre = 0;
    double cosine = 0;
    double sine = 0;
    double offset = 0;
    double residualPower = 0; // mean square of what the sine and offset leave

    double amplitude() const { return std::hypot(cosine, sine); }
    double power() const { return (cosine * cosine + sine * sine) / 2; }
    // The argument of the sine form A sin(theta) at `frame`, not reduced.
    double phaseAt(double frame) const {
        return omega * (frame - centre) + std::atan2(cosine, sine);
    }
    double valueAt(double frame) const {
        const double t = omega * (frame - centre);
        return cosine * std::cos(t) + sine * std::sin(t) + offset;
    }
};

// Amplitude, phase and offset at a known frequency (three parameters, one solve).
SineFit FitAtFrequency(const ChannelStretch& stretch, double omega);

// Frequency as well, refined from `omega` by Gauss-Newton (four parameters); the start must lie
// within about one cycle per stretch of the truth, which the played frequency does.
SineFit FitSine(const ChannelStretch& stretch, double omega);

} // namespace vantor::analysis
