/*
 * Expands a slider position into a two-channel volume.
 */
#include "tone.h"

uint32_t VolumeWord(int position) {
    const uint32_t p = static_cast<uint32_t>(position);
    // Position 10 gives 0xAAAA; above 15 the digits would overlap.
    const uint32_t word = p | p << 4 | p << 8 | p << 12;
    return word | word << 16;
}
