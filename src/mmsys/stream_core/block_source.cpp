/*
 * Reads a block as a loop: copyTo() copies from the cursor without moving it, and advance() then
 * moves it by what was taken, so untaken frames are copied again.
 */
#include "block_source.h"

#include "volume_gain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vantor {

void BlockSource::copyTo(std::int16_t* out, std::uint32_t count) const {
    std::uint32_t offset = offset_;
    std::uint32_t done = 0;
    while (done < count) {
        // Each run ends at the block's end: with 10 frames, offset 8 and count 5, it copies 2,
        // then 3 from the start.
        const std::uint32_t run = std::min(count - done, frames_ - offset);
        std::memcpy(out + static_cast<std::size_t>(done) * 2,
                    data_ + static_cast<std::size_t>(offset) * 4,
                    static_cast<std::size_t>(run) * 4);
        done += run;
        offset = 0;
    }
}

void BlockSource::advance(std::uint32_t count) {
    // The sum is 64-bit so it cannot wrap before the modulo; frames_ must not be 0.
    offset_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(offset_) + count) % frames_);
    remaining_ -= count;
}

void ApplyVolume(std::int16_t* frames, std::uint32_t count, std::uint32_t volume) {
    const std::uint16_t left = LeftLevel(volume);
    const std::uint16_t right = RightLevel(volume);
    if (left == 0xFFFF && right == 0xFFFF) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        frames[2 * i] = ScaleSample(frames[2 * i], left);
        frames[2 * i + 1] = ScaleSample(frames[2 * i + 1], right);
    }
}

} // namespace vantor
