/*
 * Renders a block frame by frame, taking the extended sine for each sample.
 */
#include "tone_rule.h"

void SynthesizeToneExact(int32_t sampleRate, std::string_view frequencyText,
                         std::string_view amplitudeText, ChannelChoice channels,
                         std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer) {
    // Computed before the loop, so a zero frequency throws while the buffer is still untouched.
    const float period = TonePeriod(sampleRate, ReadDecimalPrefix(frequencyText));
    const int32_t amplitude = ReadDecimalPrefix(amplitudeText);
    // Only the frame count is clamped; the period above keeps the rate as given.
    const int32_t frames = BlockFrames(sampleRate);
    for (int32_t frame = 0; frame < frames; ++frame)
        StoreFrame(sampleBuffer, frame, ExactSample(TonePhase(frame, period), amplitude), channels);
}
