#include "probe_audio.h"

#include "capabilities_report.h"
#include "recording_file.h"
#include "tone_track.h"
#include "winmm_services.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace vantor::probe {

namespace {

constexpr int Rate = 44100;
// The platform cuts the last milliseconds of a block that no silence follows.
constexpr int AllowedCutFrames = Rate / 20;

e2e::ToneSettings Settings(const ToneSetup& tone) {
    e2e::ToneSettings settings;
    settings.frequencyText = tone.frequency;
    settings.amplitudeText = tone.amplitude;
    settings.channels = tone.channel == "left"    ? ChannelChoice::LeftOnly
                        : tone.channel == "right" ? ChannelChoice::RightOnly
                                                  : ChannelChoice::Both;
    return settings;
}

bool Check(bool passed, const std::string& what) {
    std::printf("%s: %s\n", passed ? "PASS" : "FAIL", what.c_str());
    return passed;
}

// The channel that must stay silent, or -1 when both play.
int SilentChannel(const ToneSetup& tone) {
    return tone.channel == "left" ? 1 : tone.channel == "right" ? 0 : -1;
}

bool SilentChannelIsZero(const std::vector<int16_t>& frames, const ToneSetup& tone) {
    const int silent = SilentChannel(tone);
    if (silent < 0) {
        return true;
    }
    for (std::size_t i = static_cast<std::size_t>(silent); i < frames.size(); i += 2) {
        if (frames[i] != 0) {
            return Check(false, "the silent channel holds " + std::to_string(frames[i]) +
                                    " at frame " + std::to_string(i / 2));
        }
    }
    return Check(true, std::string("the ") + (silent == 0 ? "left" : "right") +
                           " channel is exactly 0 throughout");
}

void PrintEvents(const e2e::TrackResult& result) {
    for (const e2e::ToneEvent& event : result.events) {
        std::printf("  %.3f s %s position %d (from %d) phase %d\n", double(event.frame) / Rate,
                    std::string(e2e::KindName(event.kind)).c_str(), event.position,
                    event.fromPosition, event.phase);
    }
    std::printf("  tone frames %lld, unmatched %lld\n", static_cast<long long>(result.toneFrames),
                static_cast<long long>(result.unmatchedFrames));
}

long Count(const e2e::TrackResult& result, e2e::ToneEvent::Kind kind) {
    return std::count_if(result.events.begin(), result.events.end(),
                         [kind](const e2e::ToneEvent& event) { return event.kind == kind; });
}

// Under load the platform inserts short silences into a block; the frame at the edge of one may
// be cut. Any other frame that is not the tone is a fault.
bool OnlyEdgesOfPlatformBreaks(const e2e::TrackResult& result) {
    return result.unmatchedFrames <= Count(result, e2e::ToneEvent::Kind::Break);
}

} // namespace

std::vector<std::string> CurrentReport() {
    WinmmServices services;
    return BuildCapabilitiesReport(services);
}

bool HoldsSound(const std::string& recording) {
    const std::vector<int16_t> frames = ReadRecording(recording);
    return std::any_of(frames.begin(), frames.end(), [](int16_t s) { return s != 0; });
}

bool CheckPlayedBlock(const std::string& recording, const ToneSetup& tone, int position) {
    const std::vector<int16_t> frames = ReadRecording(recording);
    std::printf("recording: %.3f s\n", double(frames.size() / 2) / Rate);
    const e2e::ToneSettings settings = Settings(tone);
    const e2e::TrackResult result = e2e::TrackTone(frames, settings);
    PrintEvents(result);
    bool passed = SilentChannelIsZero(frames, tone);
    // The recording shows the block from its first frame that is not silence.
    const std::vector<int16_t> block = e2e::PlayedBlock(settings, position);
    const auto firstSound =
        std::find_if(block.begin(), block.end(), [](int16_t s) { return s != 0; });
    const long firstSoundFrame = static_cast<long>(firstSound - block.begin()) / 2;
    const auto& events = result.events;
    passed &= Check(!events.empty() && events.front().kind == e2e::ToneEvent::Kind::Onset &&
                        events.front().phase == firstSoundFrame,
                    "the block starts at its first frame");
    // Silence that the platform inserts may split the block; every part is at the slider's
    // level, and all of it together is one block (a second would add frames).
    const bool oneLevel = std::all_of(events.begin(), events.end(), [&](const e2e::ToneEvent& e) {
        return e.kind == e2e::ToneEvent::Kind::End || e.kind == e2e::ToneEvent::Kind::Break ||
               e.position == position;
    });
    passed &= Check(oneLevel && Count(result, e2e::ToneEvent::Kind::LevelChange) == 0,
                    "at slider position " + std::to_string(position) + " throughout");
    passed &= Check(OnlyEdgesOfPlatformBreaks(result),
                    "every sound frame equals the tone at that level, sample for sample (" +
                        std::to_string(result.unmatchedFrames) + " other, at the edges of " +
                        std::to_string(Count(result, e2e::ToneEvent::Kind::Break)) +
                        " silences that the platform inserted)");
    passed &= Check(result.toneFrames >= Rate - AllowedCutFrames && result.toneFrames <= Rate,
                    std::to_string(result.toneFrames) + " of 44100 frames played: one block");
    return passed;
}

bool CheckLoopedTone(const std::string& recording, const ToneSetup& tone, int from, int to) {
    const std::vector<int16_t> frames = ReadRecording(recording);
    std::printf("recording: %.3f s\n", double(frames.size() / 2) / Rate);
    const e2e::TrackResult result = e2e::TrackTone(frames, Settings(tone));
    PrintEvents(result);
    bool passed = SilentChannelIsZero(frames, tone);
    const auto& events = result.events;
    passed &= Check(!events.empty() && events.front().kind == e2e::ToneEvent::Kind::Onset &&
                        events.front().position == from,
                    "the tone starts at slider position " + std::to_string(from));
    // The level steps from `from` to `to`, one key at a time, never back; silence that the
    // platform inserts may split the tone, which goes on at the level it had.
    int position = from;
    bool steps = true;
    for (const e2e::ToneEvent& event : events) {
        if (event.kind == e2e::ToneEvent::Kind::End || event.kind == e2e::ToneEvent::Kind::Break) {
            continue;
        }
        if (event.position != position) {
            const bool towards = from < to ? event.position > position && event.position <= to
                                           : event.position < position && event.position >= to;
            steps &= towards;
            position = event.position;
        }
    }
    passed &= Check(steps && position == to,
                    "the level follows the slider to position " + std::to_string(to));
    passed &= Check(OnlyEdgesOfPlatformBreaks(result),
                    "every sound frame equals the tone at its level (" +
                        std::to_string(result.unmatchedFrames) + " other, at the edges of " +
                        std::to_string(Count(result, e2e::ToneEvent::Kind::Break)) +
                        " silences that the platform inserted)");
    passed &= Check(result.toneFrames > Rate, "the tone played for more than one block (" +
                                                  std::to_string(result.toneFrames) + " frames)");
    // Stopped: the recording ends in silence that lasts to its end (the recorder ran on for a
    // second after the stop).
    const bool ended = !events.empty() && events.back().kind == e2e::ToneEvent::Kind::End;
    const long long silentTail =
        ended ? static_cast<long long>(frames.size() / 2) - events.back().frame : 0;
    passed &= Check(ended && silentTail >= Rate / 2,
                    "the tone stops, and " + std::to_string(double(silentTail) / Rate) +
                        " s of silence follow to the end of the recording");
    return passed;
}

} // namespace vantor::probe
