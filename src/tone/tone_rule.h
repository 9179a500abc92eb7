#pragma once

// The exact tone rule, step by step, shared by the fast synthesis, its extended-precision
// reference, the tests and the benchmark. Intermediates marked long double need the x87 64-bit
// significand (x86-64).

#include "tone.h"

#include <cmath>
#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "the tone is defined with a 64-bit significand");

constexpr double TwoPi = 6.283185307179586;

// Samples per cycle, the exact quotient rounded once to float. Going through long double is
// a single rounding in effect: a float midpoint has 25 significant bits, so a quotient of two
// 32-bit integers that is not exactly on one lies at least 2^-56 (relative) away from it, far
// more than the 2^-64 that the long double quotient can move.
inline float TonePeriod(int32_t sampleRate, int32_t frequency) {
    if (frequency == 0)
        throw FloatDivisionByZero();
    return static_cast<float>(static_cast<long double>(sampleRate) /
                              static_cast<long double>(frequency));
}

// Phase of a frame: product and quotient with a 64-bit significand, then rounded to double.
inline double TonePhase(int32_t frame, float period) {
    const long double turn = static_cast<long double>(frame) * static_cast<long double>(TwoPi);
    return static_cast<double>(turn / static_cast<long double>(period));
}

// The low 16 bits of the truncated product, read as signed.
inline int16_t SampleBits(int64_t truncated) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(truncated)));
}

// The sample of one phase by the extended-precision rule.
inline int16_t ExactSample(double phase, int32_t amplitude) {
    const long double sine = std::sin(static_cast<long double>(phase));
    const long double product = sine * static_cast<long double>(amplitude);
    return SampleBits(static_cast<int64_t>(product));
}

// Frames that a block at this rate writes; never more than the buffer holds.
inline int32_t BlockFrames(int32_t sampleRate) {
    return sampleRate < 0 ? 0 : (sampleRate > MaxSampleFrames ? MaxSampleFrames : sampleRate);
}

inline void StoreFrame(std::span<int16_t, 2 * MaxSampleFrames> buffer, int32_t frame,
                       int16_t sample, ChannelChoice channels) {
    buffer[2 * frame] = channels == ChannelChoice::RightOnly ? int16_t{0} : sample;
    buffer[2 * frame + 1] = channels == ChannelChoice::LeftOnly ? int16_t{0} : sample;
}

// The plain loop: every frame through the extended-precision sine. Slow, and the yardstick
// for SynthesizeTone.
void SynthesizeToneExact(int32_t sampleRate, std::string_view frequencyText,
                         std::string_view amplitudeText, ChannelChoice channels,
                         std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer);
