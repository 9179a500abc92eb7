// What a played tone must look like once it has gone through the audio layer, and a tracker
// that follows a recording of it frame by frame: where the tone starts, where its level changes,
// where it is broken and where it ends.
#pragma once

#include "tone.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::e2e {

struct ToneSettings {
    int32_t sampleRate = 44100;
    std::string frequencyText = "250";
    std::string amplitudeText = "32000";
    ChannelChoice channels = ChannelChoice::Both;
};

// The interleaved block that the program synthesises, `sampleRate` frames, before any gain.
std::vector<int16_t> SynthesizedBlock(const ToneSettings& settings);

// The block as the audio layer writes it with the slider at `position` (0..15).
std::vector<int16_t> PlayedBlock(const ToneSettings& settings, int position);

// The same as little-endian bytes, the way a file PCM captures it.
std::vector<unsigned char> PlayedBytes(const ToneSettings& settings, int position);

struct ToneEvent {
    enum class Kind {
        Onset,       // the tone begins after silence
        LevelChange, // same phase, other slider position
        Break,       // the frame does not continue the tone: a gap, a skip or noise
        Resync,      // the tone found again after a break
        End,         // silence follows the tone
        Dropout,     // frames the recording lost, not the tone (see ExplainRecorderGaps)
    };
    Kind kind;
    int64_t frame = 0;          // first frame that shows the change
    int position = 0;           // slider position from this frame on (Onset, LevelChange, Resync)
    int fromPosition = 0;       // LevelChange: the position before
    int32_t phase = 0;          // block frame that the recorded frame equals (Onset, Resync)
    int64_t loopBoundaries = 0; // End: block wrap-arounds since the last Onset or Resync
    int64_t lostFrames = 0;     // Dropout: frames of the tone that the recording lacks
};

std::string_view KindName(ToneEvent::Kind kind);

struct TrackOptions {
    // Frames of zeros that end a tone; shorter runs are part of it (the tone crosses zero).
    int64_t silenceFrames = 441;
    // Frames that must continue the tone before an onset, a resync or a level change counts.
    int64_t confirmFrames = 32;
    // Largest difference per sample still taken as equal (0: bit-exact).
    int tolerance = 0;
};

struct TrackResult {
    std::vector<ToneEvent> events;
    int64_t unmatchedFrames = 0; // non-silent frames that belong to no tone
    int64_t toneFrames = 0;      // frames that continue a tone
};

// Follows `recording` (interleaved stereo) against the synthesised block at every slider
// position 1..15 (position 0 is silence and ends a tone).
TrackResult TrackTone(const std::vector<int16_t>& recording, const ToneSettings& settings,
                      const TrackOptions& options = {});

// A place where the recorder received fewer frames than time passed: a recorder, or a sound
// server's cycle for it, that was stalled and dropped what came meanwhile.
struct RecorderGap {
    int64_t frame = 0;      // frames received before the late chunk
    int64_t lostFrames = 0; // how many never arrived
};

// Maps recording frames to wall-clock time from the arrival times of the recorded chunks:
// a frame cannot reach the recorder before it has been played, so the earliest arrival relative
// to its frame count gives the timeline's origin, whatever the scheduling delays of the others.
// Where that origin steps later for good, the recording lost frames there: the timeline is cut
// into segments, each with its own origin, and the steps are its gaps.
class Timeline {
public:
    // `arrivals`: pairs of (frames received so far, arrival time in nanoseconds), in order.
    Timeline(const std::vector<std::pair<int64_t, int64_t>>& arrivals, int32_t sampleRate);
    bool valid() const { return !segments_.empty(); }
    // Wall-clock time in seconds at which `frame` was played.
    double secondsAt(int64_t frame) const;
    const std::vector<RecorderGap>& gaps() const { return gaps_; }

private:
    struct Segment {
        int64_t afterFrame;   // the segment holds the frames after this one
        double originSeconds; // time of frame 0 as this segment's arrivals show it
    };
    std::vector<Segment> segments_;
    std::vector<RecorderGap> gaps_;
    int32_t sampleRate_;
};

// A break whose skipped frames, or a silence that the tone continues across at the phase it
// would have reached, is taken for a Dropout when a recorder gap of the same length lies there:
// the recording lost those frames, the tone did not. Anything else stays as it was, so a tone
// that skips or stalls with the recorder on time is still a break.
void ExplainRecorderGaps(TrackResult& result, const std::vector<RecorderGap>& gaps,
                         int32_t blockFrames);

} // namespace vantor::e2e
