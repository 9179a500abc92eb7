// The one format the program plays: 16-bit stereo PCM at a sample rate.
#pragma once

#include "mmsystem.h"

inline WAVEFORMATEX StereoFormat(DWORD rate) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}
