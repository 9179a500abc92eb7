// The names a sound server shows for one of our streams until its caller names what it plays
// (waveOutSetStreamName), as the desktop's volume control lists it beside the application.
#pragma once

namespace vantor {

// The name of an output stream before its caller names it.
constexpr const char* kPulseStreamName = "Tone";
// The name of a recording stream.
constexpr const char* kPulseRecordingStreamName = "Recording";

} // namespace vantor
