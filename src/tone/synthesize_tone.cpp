#include "tone_rule.h"

#include <cmath>

namespace {

// Truncation of a product decides a sample, so the double sine may stand in for the extended
// one only where the product is far from a whole number.
//
// Both paths take the same double phase x (TonePhase). With S the true sine of x and A the
// amplitude:
//   the extended product v_l = RN64(sinl(x) * A), sinl within 2 ulp: |v_l - A S| <= 2^-61 |A S|
//   the double product   v_d = RN53(sin(x) * A),  sin within 1 ulp:  |v_d - A S| <= 2^-51 |A S|
// so |v_d - v_l| < 2^-50.9 |v_d|. The margin is 2^-48 |v_d|; rounding v_d -/+ margin moves
// each end by at most 2^-53 |v_d|, so v_l lies inside with room to spare (a double sine some
// ten ulp off would still be covered). Truncation is monotonic: when both ends truncate alike,
// v_l truncates the same way. Elsewhere (about 2^-47 |A| of the frames, and frames whose double
// sine rounds to +-1/2 or +-1, putting the product on a whole number) the extended sine decides.
constexpr double ProductMargin = 0x1p-48;

int16_t FastSample(double phase, double amplitude, int32_t amplitudeWord) {
    const double product = std::sin(phase) * amplitude;
    const double margin = std::fabs(product) * ProductMargin;
    const auto low = static_cast<int64_t>(product - margin);
    const auto high = static_cast<int64_t>(product + margin);
    if (low == high)
        return SampleBits(low);
    return ExactSample(phase, amplitudeWord);
}

} // namespace

void SynthesizeTone(int32_t sampleRate, int32_t frequency, int32_t amplitude,
                    ChannelChoice channels, std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer) {
    const float period = TonePeriod(sampleRate, frequency);
    const auto amplitudeValue = static_cast<double>(amplitude);
    const int32_t frames = BlockFrames(sampleRate);
    for (int32_t frame = 0; frame < frames; ++frame)
        StoreFrame(sampleBuffer, frame,
                   FastSample(TonePhase(frame, period), amplitudeValue, amplitude), channels);
}

void SynthesizeTone(int32_t sampleRate, std::string_view frequencyText,
                    std::string_view amplitudeText, ChannelChoice channels,
                    std::span<int16_t, 2 * MaxSampleFrames> sampleBuffer) {
    SynthesizeTone(sampleRate, ReadDecimalPrefix(frequencyText), ReadDecimalPrefix(amplitudeText),
                   channels, sampleBuffer);
}
