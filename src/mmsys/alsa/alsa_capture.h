// Recording from an ALSA PCM: the CaptureDevice that an input stream reads on its own thread.
#pragma once

#include "input_stream.h"

#include <memory>
#include <string>

namespace vantor {

// Opens `pcmName` for capture in `format` (run on the stream's thread). Result codes as an
// output's open: no device → MMSYSERR_BADDEVICEID, busy → MMSYSERR_ALLOCATED, format refused →
// WAVERR_BADFORMAT; ALSA's text in `detail`.
MMRESULT OpenAlsaCapture(const std::string& pcmName, const WAVEFORMATEX& format,
                         std::unique_ptr<CaptureDevice>& device, std::string& detail);

} // namespace vantor
