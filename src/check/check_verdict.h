// What a recording of one channel's tone means to the user: where it arrived, whether it passes
// the rules of its path, and a verdict in words with the figures beside it. Pure: no audio
// library, no toolkit.
#pragma once

#include "channel_names.h"
#include "mmsystem.h"
#include "signal_analysis.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantor::check {

// How the recording reached us: an output's own monitor (the digital path, judged strictly) or
// a microphone (the acoustic path, judged loosely).
enum class RecordingPath { Monitor, Microphone };

// The pass rules. On a monitor the sound must arrive as it was made; through a microphone the
// room, the speaker and the microphone's own clock stand between, so only the tone's presence,
// a rough frequency and a modest cleanness are judged.
struct PassRules {
    bool judgeRoute = true; // the tone only on the channel it was played on
    bool judgeLevel = true; // within levelToleranceDb of the expected level
    double levelToleranceDb = 0.5;
    double frequencyToleranceHz = 0.01;
    double maximumThdnDb = -60;
    bool judgeDiscontinuities = true;
};
PassRules RulesFor(RecordingPath path);

// A speaker position the tone came out of, and how loud.
struct Arrival {
    SpeakerPosition position = SpeakerPosition::Unknown;
    double levelDbfs = 0;
    bool upmix = false; // a copy the sound server's upmix made, beside the expected speaker
};

struct ChannelVerdict {
    CheckedChannel channel = CheckedChannel::Left;
    bool heard = false;
    std::string arrivedOn;         // "left", "right", "both" or "none": the front pair, for scripts
    std::string expectedOn;        // the speaker it should come out of: "Front Left", "Mono", ...
    std::vector<Arrival> arrivals; // every position it came out of, in the output's order
    bool monoOutput = false;       // the output has one speaker, which plays both sides
    double frequencyHz = 0;
    double levelDbfs = 0;
    double expectedDbfs = 0;
    double thdnDb = 0;
    int discontinuities = 0;
    std::string breaks; // each kind of break with its count: "1 gap, 2 clicks"; "no gaps"
    double delayMs = 0;
    bool pass = false;
    // One sentence per finding, each with what to try; "Heard as expected." when it passes.
    std::string verdict;
};

// Analyses a check's recording. A monitor records digital silence around the tone; a
// microphone, or a route that something else plays into, records a noise floor, which is read
// from the recording's first 20 ms and last 100 ms (before the tone can arrive, and after it
// has passed) and taken as the level below which a frame is silence.
analysis::Analysis AnalyzeHeard(std::span<const int16_t> interleaved,
                                const analysis::RecordingFormat& format,
                                const analysis::PlayedTone& tone, int64_t playedAt);

// Judges the analysis of the recording made while `channel` was played. `positions` says where
// each recorded channel sounds (the output's own layout, for its monitor); without it the first
// two channels are taken as Front Left and Front Right.
ChannelVerdict Judge(CheckedChannel channel, const analysis::Analysis& analysis,
                     const analysis::PlayedTone& tone, const PassRules& rules,
                     const std::vector<SpeakerPosition>& positions = {});

// "Left: heard on the left, 250.000 Hz, -0.21 dBFS (expected -0.21), THD+N -96 dB, no gaps,
// delay 43 ms. Pass: heard as expected."
std::string VerdictLine(const ChannelVerdict& verdict);

} // namespace vantor::check
