/*
 * Formats a tone's display name.
 */
#include "tone_name.h"

std::string ToneStreamName(int32_t frequency) {
    // Widened before negating, because -2147483648 has no positive int32_t counterpart.
    const int64_t hertz = frequency < 0 ? -int64_t{frequency} : int64_t{frequency};
    return "Tone " + std::to_string(hertz) + " Hz";
}
