// The format a check records in: the input's own, as the services tell it, so that what the
// output renders reaches the analysis unresampled and unmixed; else 16-bit stereo at the tone's
// rate.
#pragma once

#include "mmsystem.h"

#include <cstdint>
#include <vector>

namespace vantor::check {

// The format a check records in, and where each recorded channel sounds.
struct RecordingLayout {
    bool known = false; // told by the services; else 16-bit stereo at the tone's rate
    int32_t sampleRate = 44100;
    std::vector<SpeakerPosition> positions;
};

// The input's own format when it opens in it, else the stereo one at `toneRate`.
RecordingLayout RecordingLayoutFor(AudioServices& services, UINT input, int32_t toneRate);

// 16-bit PCM in `layout`'s rate and channels.
WAVEFORMATEX PcmFormat(const RecordingLayout& layout);

} // namespace vantor::check
