// The program's own output level, applied to each sample as it is written.
#pragma once

#include <cstdint>

namespace vantor {

// Linear gain for one channel, level / 0xFFFF: 0xFFFF passes the sample unchanged, 0 is
// silence, and the product is truncated toward zero so that a quiet level never gives -1.
constexpr std::int16_t ScaleSample(std::int16_t sample, std::uint16_t level) {
    return static_cast<std::int16_t>(std::int32_t{sample} * std::int32_t{level} / 0xFFFF);
}

// The level of each channel in a volume word: low word left, high word right.
constexpr std::uint16_t LeftLevel(std::uint32_t volume) {
    return volume & 0xFFFFu;
}
constexpr std::uint16_t RightLevel(std::uint32_t volume) {
    return volume >> 16;
}

static_assert(ScaleSample(-32768, 0xFFFF) == -32768 && ScaleSample(32767, 0xFFFF) == 32767);
static_assert(ScaleSample(-32768, 0) == 0 && ScaleSample(-1, 0) == 0);
static_assert(ScaleSample(1000, 0x8000) == 500);

} // namespace vantor
