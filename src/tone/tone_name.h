// The name a tone is shown by where the system lists what a program plays (a sound server's
// volume control): the window and the output check name their output with it.
#pragma once

#include <cstdint>
#include <string>

// "Tone 1000 Hz" for the frequency as read from the window's text (ReadDecimalPrefix). A negative
// frequency sounds as its magnitude, and is named so.
std::string ToneStreamName(int32_t frequency);
