#include "check_verdict.h"

#include "break_findings.h"
#include "figure_text.h"

#include <algorithm>
#include <cmath>

namespace vantor::check {
namespace {

// The recording's left and right: the channels at Front Left and Front Right (the one channel
// of a mono output is both); a side the recording lacks holds nothing.
struct Sides {
    analysis::ChannelAnalysis left;
    analysis::ChannelAnalysis right;
};

std::vector<SpeakerPosition> PositionsOf(const analysis::Analysis& a,
                                         std::vector<SpeakerPosition> positions) {
    if (positions.size() != a.channels.size()) {
        positions.assign(a.channels.size(), SpeakerPosition::Unknown);
        if (positions.size() == 1) {
            positions[0] = SpeakerPosition::Mono;
        } else if (positions.size() >= 2) {
            positions[0] = SpeakerPosition::FrontLeft;
            positions[1] = SpeakerPosition::FrontRight;
        }
    }
    return positions;
}

bool IsMono(const std::vector<SpeakerPosition>& positions) {
    return positions.size() == 1;
}

Sides SidesOf(const analysis::Analysis& a, const std::vector<SpeakerPosition>& positions) {
    Sides sides;
    if (IsMono(positions)) {
        sides.left = sides.right = a.channels[0];
        return sides;
    }
    const auto at = [&](SpeakerPosition wanted) -> const analysis::ChannelAnalysis* {
        const auto found = std::find(positions.begin(), positions.end(), wanted);
        return found == positions.end()
                   ? nullptr
                   : &a.channels[static_cast<std::size_t>(found - positions.begin())];
    };
    if (const auto* left = at(SpeakerPosition::FrontLeft)) {
        sides.left = *left;
    }
    if (const auto* right = at(SpeakerPosition::FrontRight)) {
        sides.right = *right;
    }
    return sides;
}

// What a server's downmix to one speaker does to one side's tone: PulseAudio plays the mean of
// both sides (-6.02 dB), PipeWire keeps the power (-3.01 dB). Either is how the server is set
// up, so the one nearer to what was heard is expected.
double MonoDownmixDb(double heardAgainstPlayedDb) {
    const double mean = 20 * std::log10(0.5);
    const double power = 10 * std::log10(0.5);
    return std::fabs(heardAgainstPlayedDb - mean) <= std::fabs(heardAgainstPlayedDb - power)
               ? mean
               : power;
}

// "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

std::string ArrivedOn(const Sides& a) {
    if (a.left.present && a.right.present) {
        return "both";
    }
    if (a.left.present) {
        return "left";
    }
    if (a.right.present) {
        return "right";
    }
    return "none";
}

// The channel that carried the tone best, for its figures.
const analysis::ChannelAnalysis& Carrier(CheckedChannel channel, const Sides& a) {
    switch (channel) {
    case CheckedChannel::Left:
        return a.left.present || !a.right.present ? a.left : a.right;
    case CheckedChannel::Right:
        return a.right.present || !a.left.present ? a.right : a.left;
    case CheckedChannel::Both:
        break;
    }
    return a.left.present ? a.left : a.right;
}

// The breaks that count: the carrier's, or for both channels the channel with more of them.
const std::vector<analysis::Discontinuity>& BreaksOf(CheckedChannel channel, const Sides& a) {
    if (channel == CheckedChannel::Both) {
        return a.left.discontinuities.size() >= a.right.discontinuities.size()
                   ? a.left.discontinuities
                   : a.right.discontinuities;
    }
    return Carrier(channel, a).discontinuities;
}

// What a tone that arrived elsewhere than it was played says about the output.
std::string RouteFinding(CheckedChannel channel, const std::string& arrived) {
    if (channel == CheckedChannel::Both) {
        return "Heard only on the " + arrived +
               ": the other channel is lost on the way (a mono route or an unplugged side).";
    }
    if (arrived == "both") {
        return "Heard on both channels: the output mixes left and right together (a mono "
               "route).";
    }
    return "Heard on the " + arrived +
           ": left and right are swapped (check the output's channel map or the cabling).";
}

std::string ExpectedOn(CheckedChannel channel, bool mono) {
    return mono                               ? PositionName(SpeakerPosition::Mono)
           : channel == CheckedChannel::Right ? PositionName(SpeakerPosition::FrontRight)
           : channel == CheckedChannel::Left  ? PositionName(SpeakerPosition::FrontLeft)
                                              : "Front Left and Front Right";
}

// Where else it came out: beside the front pair, a surround output's other speakers carry what
// the sound server's upmix copied there, which is how the server is set up, not a fault.
struct Elsewhere {
    std::string listed; // "Rear Left (-6.0 dBFS) and LFE (-20.0 dBFS)"
    const analysis::ChannelAnalysis* loudest = nullptr;
};

// Fills the verdict's arrivals, every position the tone came out of, and says which of them
// lie beyond the front pair.
Elsewhere TakeArrivals(const analysis::Analysis& analysis,
                       const std::vector<SpeakerPosition>& positions, ChannelVerdict& v) {
    std::vector<std::string> elsewhere;
    Elsewhere found;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const analysis::ChannelAnalysis& heard = analysis.channels[i];
        if (!heard.present) {
            continue;
        }
        const bool front = positions[i] == SpeakerPosition::FrontLeft ||
                           positions[i] == SpeakerPosition::FrontRight ||
                           positions[i] == SpeakerPosition::Mono;
        v.arrivals.push_back({positions[i], heard.levelDbfs, !front});
        if (!front) {
            elsewhere.push_back(PositionName(positions[i]) +
                                FigureText(" (%.1f dBFS)", heard.levelDbfs));
            if (found.loudest == nullptr || heard.levelDbfs > found.loudest->levelDbfs) {
                found.loudest = &heard;
            }
        }
    }
    found.listed = Listed(elsewhere);
    return found;
}

// The level, frequency, THD+N and delay of the channel that carried the tone.
void TakeFigures(ChannelVerdict& v, const analysis::ChannelAnalysis& carrier,
                 const analysis::Analysis& analysis, const analysis::PlayedTone& tone) {
    // The level the amplitude and the volume rule promise on the channel it was played on,
    // wherever it arrived; a mono output's one speaker plays the mean of both sides.
    v.expectedDbfs = analysis::ExpectedLevelDbfs(tone, v.channel == CheckedChannel::Right ? 1 : 0);
    if (v.monoOutput && v.channel != CheckedChannel::Both && v.heard) {
        v.expectedDbfs += MonoDownmixDb(carrier.levelDbfs - v.expectedDbfs);
    }
    if (v.heard) {
        v.frequencyHz = carrier.frequency;
        v.levelDbfs = carrier.levelDbfs;
        v.thdnDb = carrier.thdnDb;
        const int32_t rate = analysis.sampleRate;
        v.delayMs = rate > 0 ? 1000.0 * static_cast<double>(analysis.delayFrames) / rate : 0;
    }
}

// Where the tone went against where it should have gone.
std::string RouteFindings(const ChannelVerdict& v, const Elsewhere& elsewhere,
                          const PassRules& rules) {
    if (v.arrivedOn == "none") {
        return "Not heard on " + v.expectedOn + ", only on " + elsewhere.listed +
               ": the output sends it to the wrong speaker. ";
    }
    if (rules.judgeRoute && !v.monoOutput && v.arrivedOn != ChannelName(v.channel)) {
        return RouteFinding(v.channel, v.arrivedOn) + " ";
    }
    return {};
}

// How the tone that came out differs from the one played, by the path's rules.
std::string SoundFindings(const ChannelVerdict& v, const analysis::ChannelAnalysis& carrier,
                          const BreakCounts& breaks, const PassRules& rules, int32_t rate) {
    std::string findings;
    const double levelError = v.levelDbfs - v.expectedDbfs;
    if (rules.judgeLevel && std::fabs(levelError) > rules.levelToleranceDb) {
        findings += levelError < 0 ? FigureText("%.1f dB quieter than expected: the output's "
                                                "volume is turned down. ",
                                                -levelError)
                                   : FigureText("%.1f dB louder than expected: something "
                                                "amplifies the output. ",
                                                levelError);
    }
    if (std::fabs(carrier.frequencyError) > rules.frequencyToleranceHz) {
        findings += FigureText("The tone came out at %.3f Hz: ", v.frequencyHz) +
                    "the output runs at another rate than it says. ";
    }
    if (v.thdnDb > rules.maximumThdnDb) {
        findings += FigureText("THD+N %.0f dB: ", v.thdnDb) +
                    "something else plays into this output, or it distorts. ";
    }
    if (rules.judgeDiscontinuities && v.discontinuities > 0) {
        findings += BreakFindings(breaks, rate);
    }
    return findings;
}

// What is worth knowing about a tone heard as it should be.
std::string Notes(const ChannelVerdict& v, const Elsewhere& elsewhere) {
    if (v.monoOutput) {
        return " The output is mono: its one speaker plays both sides, so left and right sound "
               "alike.";
    }
    if (v.arrivedOn != "none" && !elsewhere.listed.empty()) {
        return " The sound server's upmix also plays it on " + elsewhere.listed + ".";
    }
    return {};
}

} // namespace

PassRules RulesFor(RecordingPath path) {
    if (path == RecordingPath::Monitor) {
        return PassRules{};
    }
    PassRules loose;
    loose.judgeRoute = false;
    loose.judgeLevel = false;
    loose.frequencyToleranceHz = 1.0;
    loose.maximumThdnDb = -20;
    loose.judgeDiscontinuities = false;
    return loose;
}

ChannelVerdict Judge(CheckedChannel channel, const analysis::Analysis& analysis,
                     const analysis::PlayedTone& tone, const PassRules& rules,
                     const std::vector<SpeakerPosition>& layout) {
    const std::vector<SpeakerPosition> positions = PositionsOf(analysis, layout);
    ChannelVerdict v;
    v.channel = channel;
    v.monoOutput = IsMono(positions);
    if (analysis.channels.empty()) {
        v.arrivedOn = "none";
        v.breaks = "no gaps";
        v.verdict = "Nothing was recorded.";
        return v;
    }
    const Sides a = SidesOf(analysis, positions);
    v.arrivedOn = ArrivedOn(a);
    v.expectedOn = ExpectedOn(channel, v.monoOutput);
    const Elsewhere elsewhere = TakeArrivals(analysis, positions, v);
    v.heard = !v.arrivals.empty();
    const bool byFront = v.arrivedOn != "none" || elsewhere.loudest == nullptr;
    const analysis::ChannelAnalysis& carrier = byFront ? Carrier(channel, a) : *elsewhere.loudest;
    TakeFigures(v, carrier, analysis, tone);
    const std::vector<analysis::Discontinuity>& found =
        byFront ? BreaksOf(channel, a) : elsewhere.loudest->discontinuities;
    const BreakCounts breaks = CountKinds(found);
    v.discontinuities = v.heard ? static_cast<int>(found.size()) : 0;
    v.breaks = v.heard ? BreakSummary(breaks) : "no gaps";
    if (!v.heard) {
        v.verdict = "Nothing was heard: the output is muted or its volume is 0 (or the input "
                    "records something else).";
        return v;
    }
    std::string findings = RouteFindings(v, elsewhere, rules) +
                           SoundFindings(v, carrier, breaks, rules, analysis.sampleRate);
    if (!findings.empty()) {
        findings.pop_back();
    }
    v.pass = findings.empty();
    v.verdict = (v.pass ? std::string("Heard as expected.") : findings) + Notes(v, elsewhere);
    return v;
}

} // namespace vantor::check
