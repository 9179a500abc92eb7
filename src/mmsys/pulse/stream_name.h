// The name a sound server shows for one of our streams: what it plays, as the desktop's volume
// control lists it beside the application.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// The name of a stream before it plays, and of a block that holds no tone.
constexpr const char* kPulseStreamName = "Tone";
// The name of a recording stream.
constexpr const char* kPulseRecordingStreamName = "Recording";

// "Tone 1000 Hz" for a block of 16-bit stereo frames (little-endian, as played) that holds a tone:
// its frequency is the number of times the left channel (the right when the left is silent) rises
// through zero, counted around the block as it loops, per second of the block, rounded to whole
// hertz. A tone louder than the 16-bit range, whose crests wrap to the opposite sign, is followed
// through its wraps, so it is named for its own frequency and not for a harmonic.
std::string StreamNameForBlock(const char* data, std::uint32_t frames, unsigned rate);

} // namespace vantor
