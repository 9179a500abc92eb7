#include "stream_name.h"

#include <cstdlib>
#include <cstring>

namespace vantor {
namespace {

// The 16-bit sample values go round a circle of this many steps.
constexpr int kCircle = 65536;

// A caller's block need not be aligned for 16-bit reads.
std::int16_t SampleAt(const char* data, std::uint32_t frame, int channel) {
    std::int16_t sample = 0;
    std::memcpy(&sample, data + 4 * static_cast<std::size_t>(frame) + 2 * channel, sizeof sample);
    return sample;
}

// The step from one sample to the next taken the shorter way round the circle.
int ShortStep(std::int16_t from, std::int16_t to) {
    const int step = to - from;
    if (step > kCircle / 2) {
        return step - kCircle;
    }
    return step < -kCircle / 2 ? step + kCircle : step;
}

// Rises through zero in one channel, the step from the last frame to the first included.
std::uint64_t RisingCrossings(const char* data, std::uint32_t frames, int channel) {
    std::uint64_t count = 0;
    std::int16_t previous = SampleAt(data, frames - 1, channel);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::int16_t sample = SampleAt(data, f, channel);
        if (previous < 0 && sample >= 0) {
            ++count;
        }
        previous = sample;
    }
    return count;
}

// A tone louder than the 16-bit range wraps: a crest comes out with the opposite sign, a jump of
// more than half the circle between neighbours. The block is taken as wrapped only when every
// step is short the other way round (a quarter of the circle at most): a full-scale tone near
// half the sample rate also has long steps, but many of them then lie in between.
bool Wraps(const char* data, std::uint32_t frames, int channel) {
    bool jumped = false;
    std::int16_t previous = SampleAt(data, frames - 1, channel);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::int16_t sample = SampleAt(data, f, channel);
        if (std::abs(ShortStep(previous, sample)) > kCircle / 4) {
            return false;
        }
        jumped = jumped || std::abs(sample - previous) > kCircle / 2;
        previous = sample;
    }
    return jumped;
}

// Rises through its mean of the wrapped channel followed through its wraps, the step from the
// last frame to the first included.
std::uint64_t UnwrappedCrossings(const char* data, std::uint32_t frames, int channel) {
    double sum = 0;
    std::int64_t level = SampleAt(data, 0, channel);
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (f > 0) {
            level += ShortStep(SampleAt(data, f - 1, channel), SampleAt(data, f, channel));
        }
        sum += static_cast<double>(level);
    }
    const double mean = sum / frames;
    std::uint64_t count = 0;
    bool below = static_cast<double>(level) < mean; // the last frame's
    level = SampleAt(data, 0, channel);
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (f > 0) {
            level += ShortStep(SampleAt(data, f - 1, channel), SampleAt(data, f, channel));
        }
        const bool nowBelow = static_cast<double>(level) < mean;
        if (below && !nowBelow) {
            ++count;
        }
        below = nowBelow;
    }
    return count;
}

std::uint64_t Crossings(const char* data, std::uint32_t frames, int channel) {
    return Wraps(data, frames, channel) ? UnwrappedCrossings(data, frames, channel)
                                        : RisingCrossings(data, frames, channel);
}

} // namespace

std::string StreamNameForBlock(const char* data, std::uint32_t frames, unsigned rate) {
    if (data == nullptr || frames == 0 || rate == 0) {
        return kPulseStreamName;
    }
    std::uint64_t crossings = Crossings(data, frames, 0);
    if (crossings == 0) {
        crossings = Crossings(data, frames, 1);
    }
    if (crossings == 0) {
        return kPulseStreamName;
    }
    const std::uint64_t hertz = (crossings * rate + frames / 2) / frames;
    return std::string(kPulseStreamName) + " " + std::to_string(hertz) + " Hz";
}

} // namespace vantor
