#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

// One second of 16-bit stereo tone at the highest sample rate.
constexpr int MaxSampleFrames = 44100;

enum class ChannelChoice { Both, LeftOnly, RightOnly };

// Thrown by SynthesizeTone when the frequency reads as 0.
class FloatDivisionByZero : public std::exception {
public:
    const char* what() const noexcept override { return "Floating point division by zero"; }
};

// Leading white space, an optional sign, then decimal digits in unsigned 32-bit arithmetic
// (wrapping), read back as signed. No digit reads as 0.
int32_t ReadDecimalPrefix(std::string_view text);

// Writes frames 0 to sampleRate - 1 of sampleBuffer (left, right interleaved); later frames keep
// their contents. Throws FloatDivisionByZero before touching the buffer when the frequency is 0.
void SynthesizeTone(int32_t sampleRate, int32_t frequency, int32_t amplitude,
                    ChannelChoice channels, std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer);
// The same for the texts as the window's fields hold them, each read with ReadDecimalPrefix.
void SynthesizeTone(int32_t sampleRate, std::string_view frequencyText,
                    std::string_view amplitudeText, ChannelChoice channels,
                    std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer);

// The slider position 0..15 repeated in all eight hexadecimal digits: left level in the low
// word, right level in the high word.
uint32_t VolumeWord(int position);
