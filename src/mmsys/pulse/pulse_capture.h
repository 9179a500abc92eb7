// Recording from a sound server's source (a microphone, or a sink's monitor) through libpulse:
// the CaptureDevice that an input stream reads on its own thread.
#pragma once

#include "input_stream.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor {

// Opens a record stream on `sourceName` (empty: the server's default source) in `format` (run
// on the stream's thread); the library's text in `detail`. `channelMap` (the server's positions,
// one per channel of `format`) is the source's own, so that its channels come through as they
// are; empty: the server's usual map for the channel count.
MMRESULT OpenPulseCapture(const std::string& sourceName, const WAVEFORMATEX& format,
                          const std::vector<int>& channelMap,
                          std::unique_ptr<CaptureDevice>& device, std::string& detail);

} // namespace vantor
