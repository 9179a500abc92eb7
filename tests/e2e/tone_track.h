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
    };
    Kind kind;
    int64_t frame = 0;          // first frame that shows the change
    int position = 0;           // slider position from this frame on (Onset, LevelChange, Resync)
    int fromPosition = 0;       // LevelChange: the position before
    int32_t phase = 0;          // block frame that the recorded frame equals (Onset, Resync)
    int64_t loopBoundaries = 0; // End: block wrap-arounds since the last Onset or Resync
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

// Maps recording frames to wall-clock time from the arrival times of the recorded chunks:
// a frame cannot reach the recorder before it has been played, so the earliest arrival relative
// to its frame count gives the timeline's origin, whatever the scheduling delays of the others.
class Timeline {
public:
    // `arrivals`: pairs of (frames received so far, arrival time in nanoseconds).
    Timeline(const std::vector<std::pair<int64_t, int64_t>>& arrivals, int32_t sampleRate);
    bool valid() const { return valid_; }
    // Wall-clock time in seconds at which `frame` was played.
    double secondsAt(int64_t frame) const;

private:
    bool valid_ = false;
    double originSeconds_ = 0;
    int32_t sampleRate_;
};

} // namespace vantor::e2e
