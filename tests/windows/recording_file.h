// A recording of the sink as parec writes it: 16-bit little-endian stereo frames, read into
// interleaved samples.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<int16_t> ReadRecording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::vector<int16_t> frames(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        frames[i] = static_cast<int16_t>(low | high << 8);
    }
    return frames;
}
