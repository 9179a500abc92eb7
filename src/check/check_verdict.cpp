#include "check_verdict.h"

#include <algorithm>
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

std::string ArrivedOn(const analysis::Analysis& a) {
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
const analysis::ChannelAnalysis& Carrier(CheckedChannel channel, const analysis::Analysis& a) {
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

int CountBreaks(CheckedChannel channel, const analysis::Analysis& a) {
    const auto left = static_cast<int>(a.left.discontinuities.size());
    const auto right = static_cast<int>(a.right.discontinuities.size());
    switch (channel) {
    case CheckedChannel::Left:
        return a.left.present ? left : right;
    case CheckedChannel::Right:
        return a.right.present ? right : left;
    case CheckedChannel::Both:
        break;
    }
    return std::max(left, right);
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

// The largest sample size among `frames` frames from `first`.
int PeakOf(std::span<const int16_t> interleaved, std::size_t first, std::size_t frames) {
    int peak = 0;
    const std::size_t end = std::min(interleaved.size(), 2 * (first + frames));
    for (std::size_t i = 2 * first; i < end; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(interleaved[i])));
    }
    return peak;
}

} // namespace

analysis::Analysis AnalyzeHeard(std::span<const int16_t> interleaved,
                                const analysis::PlayedTone& tone, int64_t playedAt) {
    const std::size_t frames = interleaved.size() / 2;
    const auto rate = static_cast<std::size_t>(std::max(tone.sampleRate, 1));
    const std::size_t head = std::min(frames, rate / 50);
    const std::size_t tail = std::min(frames, rate / 10);
    const int floor =
        std::min(PeakOf(interleaved, 0, head), PeakOf(interleaved, frames - tail, tail));
    analysis::AnalysisOptions options;
    // Noise peaks vary from stretch to stretch: twice the floor keeps them all below the line.
    options.silenceLevel = std::max(options.silenceLevel, 2 * floor);
    return analysis::AnalyzeRecording(interleaved, tone, playedAt, options);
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

ChannelVerdict Judge(CheckedChannel channel, const analysis::Analysis& a,
                     const analysis::PlayedTone& tone, const PassRules& rules) {
    const int32_t sampleRate = tone.sampleRate;
    ChannelVerdict v;
    v.channel = channel;
    v.arrivedOn = ArrivedOn(a);
    v.heard = v.arrivedOn != "none";
    const analysis::ChannelAnalysis& carrier = Carrier(channel, a);
    // The level the amplitude and the volume rule promise on the channel it was played on,
    // wherever it arrived.
    v.expectedDbfs = analysis::ExpectedLevelDbfs(tone, channel == CheckedChannel::Right ? 1 : 0);
    if (v.heard) {
        v.frequencyHz = carrier.frequency;
        v.levelDbfs = carrier.levelDbfs;
        v.thdnDb = carrier.thdnDb;
        v.discontinuities = CountBreaks(channel, a);
        v.delayMs = sampleRate > 0 ? 1000.0 * static_cast<double>(a.delayFrames) / sampleRate : 0;
    }

    std::string findings;
    if (!v.heard) {
        findings = "Nothing was heard: the output is muted or its volume is 0 (or the input "
                   "records something else).";
    } else {
        const std::string played = ChannelName(channel);
        if (rules.judgeRoute && v.arrivedOn != played) {
            findings += RouteFinding(channel, v.arrivedOn) + " ";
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
            findings += std::to_string(v.discontinuities) +
                        (v.discontinuities == 1 ? " gap" : " gaps") +
                        ": the machine could not keep up. ";
        }
        if (!findings.empty()) {
            findings.pop_back();
        }
    }
    v.pass = findings.empty();
    v.verdict = v.pass ? "Heard as expected." : findings;
    return v;
}

std::string VerdictLine(const ChannelVerdict& v) {
    std::string line = Capitalised(ChannelName(v.channel)) + ": ";
    if (!v.heard) {
        return line + "not heard. Fail: " + v.verdict;
    }
    line += v.arrivedOn == "both" ? "heard on both channels" : "heard on the " + v.arrivedOn;
    line += Format(", %.3f Hz", v.frequencyHz);
    line += Format(", %.2f dBFS", v.levelDbfs);
    line += std::fabs(v.levelDbfs - v.expectedDbfs) <= 0.05
                ? std::string(" as expected")
                : Format(" (expected %.2f)", v.expectedDbfs);
    line += Format(", THD+N %.0f dB", v.thdnDb);
    line += v.discontinuities == 0 ? std::string(", no gaps")
                                   : ", " + std::to_string(v.discontinuities) +
                                         (v.discontinuities == 1 ? " gap" : " gaps");
    line += Format(", delay %.0f ms.", v.delayMs);
    line += v.pass ? " Pass." : " Fail: " + v.verdict;
    return line;
}

} // namespace vantor::check
