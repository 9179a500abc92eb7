// The test helper's checks that need the audio layer and the tone: kept apart from the window
// inspection, whose platform headers cannot be seen beside the audio layer's records.
#pragma once

#include <string>
#include <vector>

namespace vantor::probe {

// The capabilities report that WINMM gives for the devices present now.
std::vector<std::string> CurrentReport();

// A tone as the main window's settings give it.
struct ToneSetup {
    std::string frequency;
    std::string amplitude;
    std::string channel; // "left", "right" or "both"
};

// True when the recording so far holds a sample that is not 0.
bool HoldsSound(const std::string& recording);

// Checks a recording of the sink (raw 16-bit little-endian stereo at 44100 Hz) that holds one
// "Play sound" block at slider position `position`: the block, sample for sample, with the
// silent channel exactly 0. Prints what it finds; true when it passes.
bool CheckPlayedBlock(const std::string& recording, const ToneSetup& tone, int position);

// Checks a recording that holds one looped tone that started at slider position `from`, was
// moved by the user to `to` while it played, and was stopped: the tone follows the level and
// nothing plays after it ends.
bool CheckLoopedTone(const std::string& recording, const ToneSetup& tone, int from, int to);

} // namespace vantor::probe
