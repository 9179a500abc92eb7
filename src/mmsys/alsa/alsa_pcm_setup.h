// Setting up a PCM for playing or recording: opening it, its hardware and software parameters,
// and the mapping of ALSA's failures to result codes.
#pragma once

#include "mmsystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <string>
#include <vector>

namespace vantor {

// What differs between a PCM that plays and one that records: the direction and the buffer's
// sizes.
struct PcmShape {
    snd_pcm_stream_t stream;
    unsigned bufferMicros;
    unsigned periodMicros;
};

// Three periods of 50 ms: the thread and a sound server's client thread wake once per period,
// so this period keeps a looped tone's cost low, while a volume change is heard within the
// 150 ms buffered and a reset drops the buffer at once. (The PulseAudio plugin wants at least
// three periods.)
inline constexpr PcmShape kPlaybackShape{SND_PCM_STREAM_PLAYBACK, 150000, 50000};
// Periods of 20 ms, the size of the input stream's reads, so each wake-up finds one read's
// frames; ten of them, so a thread held up for most of 200 ms loses nothing.
inline constexpr PcmShape kCaptureShape{SND_PCM_STREAM_CAPTURE, 200000, 20000};

struct PcmSetup {
    snd_pcm_t* pcm = nullptr; // the caller's to close
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    std::vector<pollfd> pollFds; // the PCM's own
};

// Opens `pcmName` in the shape's direction without blocking on a busy device and sets 16-bit
// interleaved stereo at exactly `rate`, about the shape's buffer and period sizes, a wake-up per
// period, and a start once the buffer is full (playback; a recording is started by its reader).
// May wait as long as a sound server's plugin waits. On failure nothing stays open and
// `alsaError` holds ALSA's text for the step that failed.
MMRESULT OpenPcm(const std::string& pcmName, const PcmShape& shape, unsigned rate, PcmSetup& setup,
                 std::string& alsaError);

} // namespace vantor
