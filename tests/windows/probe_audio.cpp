#include "probe_audio.h"

#include "capabilities_report.h"
#include "tone_track.h"
#include "winmm_services.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace vantor::probe {

namespace {

constexpr int Rate = 44100;
// The platform cuts the last milliseconds of a block that no silence follows.
constexpr int AllowedCutFrames = Rate / 20;

std::vector<int16_t> ReadRecording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::vector<int16_t> frames(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        frames[i] = static_cast<int16_t>(low | high << 8);
    }
    return frames;
}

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

// The platform may insert short silences into a block: a break is fine when the tone is found
// again at the phase where it broke off.
bool OnlyPlatformSilences(const e2e::TrackResult& result) {
    const auto& events = result.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == e2e::ToneEvent::Kind::Break &&
            (i + 1 == events.size() || events[i + 1].kind != e2e::ToneEvent::Kind::Resync)) {
            return false;
        }
    }
    return true;
}

long Count(const e2e::TrackResult& result, e2e::ToneEvent::Kind kind) {
    return std::count_if(result.events.begin(), result.events.end(),
                         [kind](const e2e::ToneEvent& event) { return event.kind == kind; });
}

} // namespace

std::vector<std::string> CurrentReport() {
    WinmmServices services;
    return BuildCapabilitiesReport(services);
}

bool CheckPlayedBlock(const std::string& recording, const ToneSetup& tone, int position) {
    const std::vector<int16_t> frames = ReadRecording(recording);
    std::printf("recording: %.3f s\n", double(frames.size() / 2) / Rate);
    const e2e::TrackResult result = e2e::TrackTone(frames, Settings(tone));
    PrintEvents(result);
    bool passed = SilentChannelIsZero(frames, tone);
    passed &=
        Check(Count(result, e2e::ToneEvent::Kind::Onset) == 1 && !result.events.empty() &&
                  result.events.front().kind == e2e::ToneEvent::Kind::Onset &&
                  result.events.front().phase == 0 && result.events.front().position == position,
              "one block, from its first frame, at slider position " + std::to_string(position));
    passed &= Check(Count(result, e2e::ToneEvent::Kind::LevelChange) == 0 &&
                        OnlyPlatformSilences(result) && result.unmatchedFrames == 0,
                    "every sound frame equals the tone at that level, sample for sample");
    passed &= Check(result.toneFrames >= Rate - AllowedCutFrames && result.toneFrames <= Rate,
                    std::to_string(result.toneFrames) + " of 44100 frames played");
    return passed;
}

bool CheckLoopedTone(const std::string& recording, const ToneSetup& tone, int from, int to) {
    const std::vector<int16_t> frames = ReadRecording(recording);
    std::printf("recording: %.3f s\n", double(frames.size() / 2) / Rate);
    const e2e::TrackResult result = e2e::TrackTone(frames, Settings(tone));
    PrintEvents(result);
    bool passed = SilentChannelIsZero(frames, tone);
    const auto& events = result.events;
    passed &= Check(Count(result, e2e::ToneEvent::Kind::Onset) == 1 && !events.empty() &&
                        events.front().kind == e2e::ToneEvent::Kind::Onset &&
                        events.front().position == from,
                    "the tone starts at slider position " + std::to_string(from));
    // The level steps from `from` to `to`, one key at a time, never back.
    int position = from;
    bool steps = true;
    for (const e2e::ToneEvent& event : events) {
        if (event.kind == e2e::ToneEvent::Kind::LevelChange) {
            const bool towards = from < to ? event.position > position && event.position <= to
                                           : event.position < position && event.position >= to;
            steps &= towards && event.fromPosition == position;
            position = event.position;
        }
    }
    passed &= Check(steps && position == to,
                    "the level follows the slider to position " + std::to_string(to));
    passed &= Check(OnlyPlatformSilences(result) && result.unmatchedFrames == 0,
                    "every sound frame equals the tone at its level");
    passed &= Check(!events.empty() && events.back().kind == e2e::ToneEvent::Kind::End,
                    "the tone stops, and nothing plays after it");
    passed &= Check(result.toneFrames > Rate, "the tone played for more than one block (" +
                                                  std::to_string(result.toneFrames) + " frames)");
    return passed;
}

} // namespace vantor::probe
