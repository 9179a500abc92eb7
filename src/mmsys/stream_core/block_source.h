// The frames of a written block as the playback thread hands them on: the loop cursor, and the
// program's output level applied to a copy. Pure: no device, no lock.
#pragma once

#include <cstdint>

namespace vantor {

// A block of 16-bit stereo frames played `loops` times as one continuous stream.
class BlockSource {
public:
    BlockSource(const char* data, std::uint32_t frames, std::uint64_t loops)
        : data_(data), frames_(frames), remaining_(static_cast<std::uint64_t>(frames) * loops) {}

    // Frames still to hand on, over every loop.
    std::uint64_t remaining() const { return remaining_; }
    // Copies the next `count` frames (at most remaining()) to `out`, across loop boundaries.
    void copyTo(std::int16_t* out, std::uint32_t count) const;
    // Moves the cursor past `count` frames that the device took.
    void advance(std::uint32_t count);

private:
    const char* data_;
    std::uint32_t frames_;
    std::uint32_t offset_ = 0; // within the block
    std::uint64_t remaining_;
};

// Scales `count` stereo frames by a volume word (low word left, high word right).
void ApplyVolume(std::int16_t* frames, std::uint32_t count, std::uint32_t volume);

} // namespace vantor
