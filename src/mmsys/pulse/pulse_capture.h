// Recording from a sound server's source (a microphone, or a sink's monitor) through libpulse:
// the CaptureDevice that an input stream reads on its own thread.
#pragma once

#include "input_stream.h"

#include <memory>
#include <string>

namespace vantor {

// Opens a record stream on `sourceName` (empty: the server's default source) in `format` (run
// on the stream's thread); the library's text in `detail`.
MMRESULT OpenPulseCapture(const std::string& sourceName, const WAVEFORMATEX& format,
                          std::unique_ptr<CaptureDevice>& device, std::string& detail);

} // namespace vantor
