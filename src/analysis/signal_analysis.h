// What a recording of a played tone shows, channel by channel: whether the tone is there, at
// what frequency and level, how clean, where it is broken, and when it was first heard. The
// recording may run at another rate than the tone was played at (the sound server resampled it)
// and hold any number of channels. Pure computation: no toolkit, no audio library.
#pragma once

#include "tone.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vantor::analysis {

// The tone as the program played it.
struct PlayedTone {
    int32_t sampleRate = 44100;
    int32_t frequency = 250; // Hz, as the program reads its text
    int32_t amplitude = 32000;
    ChannelChoice channels = ChannelChoice::Both;
    uint16_t leftLevel = 0xFFFF; // the volume rule's level of each channel
    uint16_t rightLevel = 0xFFFF;
};

// How the recording was made: frames per second and channels per frame.
struct RecordingFormat {
    int32_t sampleRate = 44100;
    int channels = 2;
};

struct AnalysisOptions {
    // Samples within this of zero are silence (exact recordings are 0 where nothing plays).
    int silenceLevel = 2;
    // A frame may break the tone when it departs from the sine through its two predecessors by
    // more than this many times the recording's typical departure, and by at least minimumStep;
    // whether it does is judged from the tone on each side of it.
    double stepFactor = 8;
    double minimumStep = 8;
    // A channel holds the tone when the tone stands this far above all else in it.
    double presenceDb = 10;
};

struct Discontinuity {
    enum class Kind {
        Gap,       // silence inside the tone
        Skip,      // the tone goes on at another phase: frames lost or repeated
        Click,     // a few wrong frames, after which the tone goes on as before
        LevelStep, // the tone goes on at the same phase at another level
    };
    Kind kind = Kind::Click;
    int64_t frame = 0;  // first frame that departs from the tone before it
    int64_t frames = 0; // Gap: its length in frames
    // How many frames further on the tone after it is than the tone before it would have been,
    // within half a period: positive when frames were lost, negative when repeated, 0 when the
    // tone simply goes on (a gap that took the place of frames).
    int64_t jump = 0;
};

struct ChannelAnalysis {
    bool present = false;      // this channel holds a tone at the played frequency
    double frequency = 0;      // Hz, measured with the recording's rate
    double frequencyError = 0; // Hz, against the frequency the played block has
    double levelDbfs = 0;      // peak against full scale (32768)
    double thdnDb = 0;         // all but the tone against the tone, in its longest clean stretch
    std::vector<Discontinuity> discontinuities; // frames in recording frames
};

// Frames are recording frames throughout.
struct Analysis {
    std::vector<ChannelAnalysis> channels; // one per recorded channel
    int32_t sampleRate = 44100;            // the recording's, to turn frames into time
    int64_t firstFrameHeard = -1;          // recording frame that holds the block's first frame
    int64_t lastFrameHeard = -1;           // last frame that is not silence
    int64_t delayFrames = 0; // firstFrameHeard less the frame the caller says it played at
};

// `interleaved`: the recorded frames; `playedAt`: the recording frame at which the first frame
// was played, as far as the recording's clock tells.
Analysis AnalyzeRecording(std::span<const int16_t> interleaved, const RecordingFormat& format,
                          const PlayedTone& tone, int64_t playedAt = 0,
                          const AnalysisOptions& options = {});

// The level in dBFS that `channel` (0 left, 1 right) carries the tone at when it arrives as
// played; -infinity for a channel that it was not played on.
double ExpectedLevelDbfs(const PlayedTone& tone, int channel);

// Radians per frame of the tone that the program synthesises (its period is a float).
double PlayedOmega(int32_t sampleRate, int32_t frequency);

// The frequency in Hz of the block the program plays: its rate over its float period.
double PlayedHertz(int32_t sampleRate, int32_t frequency);

} // namespace vantor::analysis
