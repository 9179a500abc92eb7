// Blocks that the playback tests write, and what the output level makes of their samples.
#pragma once

#include "mmsystem.h"

#include <cstdint>
#include <vector>

// A block whose every sample differs from its neighbours, never zero in both channels: a wrong
// offset, a dropped, doubled or altered frame shows in the bytes.
inline std::vector<std::int16_t> PatternBlock(std::uint32_t frames) {
    std::vector<std::int16_t> samples(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
        samples[2 * i + 1] = static_cast<std::int16_t>(32767 - static_cast<int>(i * 53 % 65535));
    }
    return samples;
}

// A sample at an output level of 0 to 0xFFFF.
inline std::int16_t Scaled(std::int16_t sample, std::uint32_t level) {
    return static_cast<std::int16_t>(static_cast<std::int64_t>(sample) * level / 0xFFFF);
}

// A header over the samples with the given flags and loop count.
inline WAVEHDR Header(std::vector<std::int16_t>& samples, DWORD flags, DWORD loops) {
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
    header.dwFlags = flags;
    header.dwLoops = loops;
    return header;
}
