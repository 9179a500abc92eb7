// Follows a recorded sine tone that a sound server has resampled, remixed or upmixed, so that no
// sample of it can be compared with the played block: a sine at the tone's frequency is fitted
// to each short window, and the tone is judged by its level and phase from window to window.
// A silence, a lost or repeated stretch, a level change and the tone's edges all show there.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor::e2e {

struct SineTrackOptions {
    double frequency = 250.0; // Hz
    int32_t rate = 44100;     // of the recording
    double windowSeconds = 0.005;
    // A window sounds when its fitted amplitude reaches this (in sample units); quieter windows
    // are silence.
    double floor = 100.0;
    // Silence longer than this ends a tone; a shorter one is a gap inside it.
    double silenceSeconds = 0.25;
    // A window whose fit leaves more than this fraction of its amplitude unexplained is damaged
    // (a short gap, a click, a skip inside it).
    double residualLimit = 0.2;
    // A window below this fraction of the level around it is a dip in the envelope.
    double dipRatio = 0.7;
    // The largest phase step between two neighbouring clean windows, in radians.
    double phaseLimit = 0.4;
    // A lasting change of the level by more than this fraction is a new level.
    double levelStep = 0.04;
};

struct SineWindow {
    int64_t firstFrame = 0;
    double amplitude = 0; // of the fitted sine
    double phase = 0;     // radians, against a sine that starts at frame 0
    double residual = 0;  // RMS of what the fit leaves, in sample units
};

struct SineFault {
    enum class Kind {
        Dip,       // the envelope drops: silence or a quieter stretch inside the tone
        Damaged,   // the window is no clean sine: a short gap or a click inside it
        PhaseJump, // a stretch was lost or repeated
    };
    Kind kind;
    int64_t frame = 0;
    double value = 0; // Dip: the ratio to the level around; Damaged: residual / amplitude;
                      // PhaseJump: the step in radians
};

struct SineLevel {
    int64_t frame = 0; // first window at this level
    double amplitude = 0;
};

struct SineTone {
    int64_t onsetFrame = 0; // first frame of the tone
    int64_t endFrame = 0;   // one past its last frame
    std::vector<SineLevel> levels;
    std::vector<SineFault> faults;
};

const char* SineFaultName(SineFault::Kind kind);

// Fits windows of `windowFrames` frames, one after the other, over `samples` (one channel).
std::vector<SineWindow> FitSineWindows(const std::vector<float>& samples, double frequency,
                                       int32_t rate, int64_t windowFrames);

// The tones in `samples` (one channel), in order.
std::vector<SineTone> TrackSine(const std::vector<float>& samples, const SineTrackOptions& options);

} // namespace vantor::e2e
