// Playing on an ALSA PCM: the PlaybackDevice that the one output thread drives (see
// playback_thread.h): room in the device's buffer, the write, the recovery, the play-out and
// the drain, the drop.
#pragma once

#include "playback_device.h"

#include <memory>
#include <string>

namespace vantor {

// Opens `pcmName` for playback at `rate` (run on the stream's thread). Result codes: no device →
// MMSYSERR_BADDEVICEID, busy → MMSYSERR_ALLOCATED, format refused → WAVERR_BADFORMAT; ALSA's
// text in `detail`.
MMRESULT OpenAlsaPlayback(const std::string& pcmName, unsigned rate, WakeDescriptor& wake,
                          std::unique_ptr<PlaybackDevice>& device, std::string& detail);

} // namespace vantor
