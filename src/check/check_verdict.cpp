#include "check_verdict.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantor::check {
namespace {

std::string Format(const char* pattern, double value) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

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

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Breaks by kind: gaps are silence in the tone, lost frames are tone that never came out (both
// are what an output that ran dry makes); repeated frames, clicks and level steps are not.
struct BreakCounts {
    std::size_t gaps = 0;
    int64_t gapFrames = 0;
    std::size_t lost = 0;
    int64_t lostFrames = 0;
    std::size_t repeated = 0;
    std::size_t clicks = 0;
    std::size_t levelSteps = 0;
};

BreakCounts CountKinds(const std::vector<analysis::Discontinuity>& breaks) {
    BreakCounts counts;
    for (const analysis::Discontinuity& d : breaks) {
        switch (d.kind) {
        case analysis::Discontinuity::Kind::Gap:
            ++counts.gaps;
            counts.gapFrames += d.frames;
            break;
        case analysis::Discontinuity::Kind::Skip:
            if (d.jump > 0) {
                ++counts.lost;
                counts.lostFrames += d.jump;
            } else {
                ++counts.repeated;
            }
            break;
        case analysis::Discontinuity::Kind::Click:
            ++counts.clicks;
            break;
        case analysis::Discontinuity::Kind::LevelStep:
            ++counts.levelSteps;
            break;
        }
    }
    return counts;
}

std::string BreakSummary(const BreakCounts& c) {
    std::string text;
    auto add = [&](std::size_t count, const char* one, const char* many) {
        if (count > 0) {
            text += (text.empty() ? "" : ", ") + Counted(count, one, many);
        }
    };
    add(c.gaps, "gap", "gaps");
    add(c.lost + c.repeated, "skip", "skips");
    add(c.clicks, "click", "clicks");
    add(c.levelSteps, "level step", "level steps");
    return text.empty() ? "no gaps" : text;
}

std::string Milliseconds(int64_t frames, int32_t rate) {
    const double ms = rate > 0 ? 1000.0 * static_cast<double>(frames) / rate : 0.0;
    return Format(ms < 10 ? "%.1f ms" : "%.0f ms", ms);
}

// One sentence per cause, each kind in its own words.
std::string BreakFindings(const BreakCounts& c, int32_t rate) {
    std::string findings;
    std::string ranDry;
    if (c.gaps > 0) {
        ranDry = Counted(c.gaps, "gap", "gaps") + " (" + Milliseconds(c.gapFrames, rate) +
                 " of silence in the tone)";
    }
    if (c.lost > 0) {
        ranDry += (ranDry.empty() ? "" : " and ") + Counted(c.lost, "skip", "skips") + " (" +
                  Milliseconds(c.lostFrames, rate) + " of the tone lost)";
    }
    if (!ranDry.empty()) {
        findings += ranDry + ": the machine could not keep up. ";
    }
    if (c.repeated > 0) {
        findings += Counted(c.repeated, "skip", "skips") +
                    " where part of the tone was played twice: the output repeats what it was "
                    "given. ";
    }
    if (c.clicks > 0) {
        findings += Counted(c.clicks, "click", "clicks") +
                    " in the tone: a few wrong samples, after which the tone went on as before. ";
    }
    if (c.levelSteps > 0) {
        findings += Counted(c.levelSteps, "level step", "level steps") +
                    ": the tone's level changed while it played (something turned the volume). ";
    }
    return findings;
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

// The largest sample size among `frames` frames of `channels` from `first`.
int PeakOf(std::span<const int16_t> interleaved, std::size_t channels, std::size_t first,
           std::size_t frames) {
    int peak = 0;
    const std::size_t end = std::min(interleaved.size(), channels * (first + frames));
    for (std::size_t i = channels * first; i < end; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(interleaved[i])));
    }
    return peak;
}

} // namespace

analysis::Analysis AnalyzeHeard(std::span<const int16_t> interleaved,
                                const analysis::RecordingFormat& format,
                                const analysis::PlayedTone& tone, int64_t playedAt) {
    const auto channels = static_cast<std::size_t>(std::max(format.channels, 1));
    const std::size_t frames = interleaved.size() / channels;
    const auto rate = static_cast<std::size_t>(std::max(format.sampleRate, 1));
    const std::size_t head = std::min(frames, rate / 50);
    const std::size_t tail = std::min(frames, rate / 10);
    const int floor = std::min(PeakOf(interleaved, channels, 0, head),
                               PeakOf(interleaved, channels, frames - tail, tail));
    analysis::AnalysisOptions options;
    // Noise peaks vary from stretch to stretch: twice the floor keeps them all below the line.
    options.silenceLevel = std::max(options.silenceLevel, 2 * floor);
    return analysis::AnalyzeRecording(interleaved, format, tone, playedAt, options);
}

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

std::string ChannelName(CheckedChannel channel) {
    switch (channel) {
    case CheckedChannel::Left:
        return "left";
    case CheckedChannel::Right:
        return "right";
    case CheckedChannel::Both:
        break;
    }
    return "both";
}

// Each speaker position's names: as the desktops show it, and as the listing abbreviates it.
struct SpeakerNames {
    SpeakerPosition position;
    const char* name;
    const char* shortName;
};
constexpr SpeakerNames kSpeakerNames[] = {
    {SpeakerPosition::Mono, "Mono", "MONO"},
    {SpeakerPosition::FrontLeft, "Front Left", "FL"},
    {SpeakerPosition::FrontRight, "Front Right", "FR"},
    {SpeakerPosition::FrontCenter, "Front Center", "FC"},
    {SpeakerPosition::Lfe, "LFE", "LFE"},
    {SpeakerPosition::RearLeft, "Rear Left", "RL"},
    {SpeakerPosition::RearRight, "Rear Right", "RR"},
    {SpeakerPosition::RearCenter, "Rear Center", "RC"},
    {SpeakerPosition::SideLeft, "Side Left", "SL"},
    {SpeakerPosition::SideRight, "Side Right", "SR"},
    {SpeakerPosition::FrontLeftOfCenter, "Front Left of Center", "FLC"},
    {SpeakerPosition::FrontRightOfCenter, "Front Right of Center", "FRC"},
};

const SpeakerNames* NamesOf(SpeakerPosition position) {
    for (const SpeakerNames& names : kSpeakerNames) {
        if (names.position == position) {
            return &names;
        }
    }
    return nullptr;
}

std::string PositionName(SpeakerPosition position) {
    const SpeakerNames* names = NamesOf(position);
    return names != nullptr ? names->name : "Auxiliary";
}

std::string ShortPositionName(SpeakerPosition position) {
    const SpeakerNames* names = NamesOf(position);
    return names != nullptr ? names->shortName : "?";
}

ChannelVerdict Judge(CheckedChannel channel, const analysis::Analysis& analysis,
                     const analysis::PlayedTone& tone, const PassRules& rules,
                     const std::vector<SpeakerPosition>& layout) {
    const int32_t sampleRate = analysis.sampleRate;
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
    v.expectedOn = v.monoOutput                       ? PositionName(SpeakerPosition::Mono)
                   : channel == CheckedChannel::Right ? PositionName(SpeakerPosition::FrontRight)
                   : channel == CheckedChannel::Left  ? PositionName(SpeakerPosition::FrontLeft)
                                                      : "Front Left and Front Right";
    // Where else it came out: beside the front pair, a surround output's other speakers carry
    // what the sound server's upmix copied there, which is how the server is set up, not a fault.
    std::vector<std::string> elsewhere;
    const analysis::ChannelAnalysis* loudestElsewhere = nullptr;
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
                                Format(" (%.1f dBFS)", heard.levelDbfs));
            if (loudestElsewhere == nullptr || heard.levelDbfs > loudestElsewhere->levelDbfs) {
                loudestElsewhere = &heard;
            }
        }
    }
    const std::string upmixed = Listed(elsewhere);
    v.heard = !v.arrivals.empty();
    const bool frontHeard = v.arrivedOn != "none";
    const analysis::ChannelAnalysis& carrier =
        frontHeard || loudestElsewhere == nullptr ? Carrier(channel, a) : *loudestElsewhere;
    // The level the amplitude and the volume rule promise on the channel it was played on,
    // wherever it arrived; a mono output's one speaker plays the mean of both sides.
    v.expectedDbfs = analysis::ExpectedLevelDbfs(tone, channel == CheckedChannel::Right ? 1 : 0);
    if (v.monoOutput && channel != CheckedChannel::Both && v.heard) {
        v.expectedDbfs += MonoDownmixDb(carrier.levelDbfs - v.expectedDbfs);
    }
    if (v.heard) {
        v.frequencyHz = carrier.frequency;
        v.levelDbfs = carrier.levelDbfs;
        v.thdnDb = carrier.thdnDb;
        v.delayMs =
            sampleRate > 0 ? 1000.0 * static_cast<double>(analysis.delayFrames) / sampleRate : 0;
    }
    const std::vector<analysis::Discontinuity>& found = frontHeard || loudestElsewhere == nullptr
                                                            ? BreaksOf(channel, a)
                                                            : loudestElsewhere->discontinuities;
    const BreakCounts breaks = CountKinds(found);
    v.discontinuities = v.heard ? static_cast<int>(found.size()) : 0;
    v.breaks = v.heard ? BreakSummary(breaks) : "no gaps";

    std::string findings;
    std::string notes;
    if (!v.heard) {
        findings = "Nothing was heard: the output is muted or its volume is 0 (or the input "
                   "records something else).";
    } else {
        const std::string played = ChannelName(channel);
        if (!frontHeard) {
            findings += "Not heard on " + v.expectedOn + ", only on " + upmixed +
                        ": the output sends it to the wrong speaker. ";
        } else if (rules.judgeRoute && !v.monoOutput && v.arrivedOn != played) {
            findings += RouteFinding(channel, v.arrivedOn) + " ";
        }
        if (v.monoOutput) {
            notes += " The output is mono: its one speaker plays both sides, so left and right "
                     "sound alike.";
        } else if (frontHeard && !upmixed.empty()) {
            notes += " The sound server's upmix also plays it on " + upmixed + ".";
        }
        const double levelError = v.levelDbfs - v.expectedDbfs;
        if (rules.judgeLevel && std::fabs(levelError) > rules.levelToleranceDb) {
            findings += levelError < 0
                            ? Format("%.1f dB quieter than expected: the output's volume is "
                                     "turned down. ",
                                     -levelError)
                            : Format("%.1f dB louder than expected: something amplifies the "
                                     "output. ",
                                     levelError);
        }
        if (std::fabs(carrier.frequencyError) > rules.frequencyToleranceHz) {
            findings += Format("The tone came out at %.3f Hz: ", v.frequencyHz) +
                        "the output runs at another rate than it says. ";
        }
        if (v.thdnDb > rules.maximumThdnDb) {
            findings += Format("THD+N %.0f dB: ", v.thdnDb) +
                        "something else plays into this output, or it distorts. ";
        }
        if (rules.judgeDiscontinuities && v.discontinuities > 0) {
            findings += BreakFindings(breaks, sampleRate);
        }
        if (!findings.empty()) {
            findings.pop_back();
        }
    }
    v.pass = findings.empty();
    v.verdict = (v.pass ? std::string("Heard as expected.") : findings) + notes;
    return v;
}

std::string VerdictLine(const ChannelVerdict& v) {
    std::string line = Capitalised(ChannelName(v.channel)) + ": ";
    if (!v.heard) {
        return line + "not heard. Fail: " + v.verdict;
    }
    if (v.monoOutput) {
        line += "heard on the output's one speaker (mono)";
    } else if (v.arrivedOn == "none") {
        line += "heard elsewhere";
    } else {
        line += v.arrivedOn == "both" ? "heard on both channels" : "heard on the " + v.arrivedOn;
    }
    line += Format(", %.3f Hz", v.frequencyHz);
    line += Format(", %.2f dBFS", v.levelDbfs);
    line += std::fabs(v.levelDbfs - v.expectedDbfs) <= 0.05
                ? std::string(" as expected")
                : Format(" (expected %.2f)", v.expectedDbfs);
    line += Format(", THD+N %.0f dB", v.thdnDb);
    line += ", " + v.breaks;
    line += Format(", delay %.0f ms.", v.delayMs);
    // A pass with something worth knowing (a mono output, the server's upmix) says it.
    const std::string plainPass = "Heard as expected.";
    if (v.pass) {
        std::string said = v.verdict;
        said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
        line += v.verdict == plainPass ? std::string(" Pass.") : " Pass: " + said;
    } else {
        line += " Fail: " + v.verdict;
    }
    return line;
}

} // namespace vantor::check
