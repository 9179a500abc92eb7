// Setting up a playback stream: opening the PCM, its hardware and software parameters, and the
// mapping of ALSA's failures to result codes.
#pragma once

#include "mmsystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <string>
#include <vector>

namespace vantor {

struct PcmSetup {
    snd_pcm_t* pcm = nullptr; // the caller's to close
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    std::vector<pollfd> pollFds; // the PCM's own
};

// Opens `pcmName` without blocking on a busy device and sets 16-bit interleaved stereo at
// exactly `rate`, about 150 ms of buffer in 50 ms periods, and start once the buffer is full.
// May wait as long as a sound server's plugin waits. On failure nothing stays open and
// `alsaError` holds ALSA's text for the step that failed.
MMRESULT OpenPcm(const std::string& pcmName, unsigned rate, PcmSetup& setup,
                 std::string& alsaError);

} // namespace vantor
