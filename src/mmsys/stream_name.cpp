#include "stream_name.h"

#include <cstring>

namespace vantor {
namespace {

// Rises through zero in one channel, the step from the last frame to the first included.
// A caller's block need not be aligned for 16-bit reads.
std::int16_t SampleAt(const char* data, std::uint32_t frame, int channel) {
    std::int16_t sample = 0;
    std::memcpy(&sample, data + 4 * static_cast<std::size_t>(frame) + 2 * channel, sizeof sample);
    return sample;
}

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

} // namespace

std::string StreamNameForBlock(const char* data, std::uint32_t frames, unsigned rate) {
    if (data == nullptr || frames == 0 || rate == 0) {
        return kPulseStreamName;
    }
    std::uint64_t crossings = RisingCrossings(data, frames, 0);
    if (crossings == 0) {
        crossings = RisingCrossings(data, frames, 1);
    }
    if (crossings == 0) {
        return kPulseStreamName;
    }
    const std::uint64_t hertz = (crossings * rate + frames / 2) / frames;
    return std::string(kPulseStreamName) + " " + std::to_string(hertz) + " Hz";
}

} // namespace vantor
