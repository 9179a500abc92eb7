#include "tone_rule.h"

void SynthesizeTone(int32_t sampleRate, std::string_view frequencyText,
                    std::string_view amplitudeText, ChannelChoice channels,
                    std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer) {
    SynthesizeToneExact(sampleRate, frequencyText, amplitudeText, channels, sampleBuffer);
}
