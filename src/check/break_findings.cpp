/*
 * Sorts the discontinuities found in a recorded tone into counts by kind, then words those counts
 * in two ways: a short comma-separated tally and full sentences of explanation. CountKinds comes
 * first, since BreakSummary and BreakFindings see only its BreakCounts. The sentences also take
 * the sample rate, to give lengths in milliseconds.
 */
#include "break_findings.h"

#include "figure_text.h"

namespace vantor::check {
namespace {

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Keeps one decimal below 10 ms: at 44100, 220 frames read "5.0 ms" and 441 read "10 ms". A rate
// of zero or less gives 0.0 instead of dividing by it.
std::string Milliseconds(int64_t frames, int32_t rate) {
    const double ms = rate > 0 ? 1000.0 * static_cast<double>(frames) / rate : 0.0;
    return FigureText(ms < 10 ? "%.1f ms" : "%.0f ms", ms);
}

// Gaps and lost frames: the output ran dry.
std::string RanDry(const BreakCounts& c, int32_t rate) {
    std::string ranDry;
    if (c.gaps > 0) {
        ranDry = Counted(c.gaps, "gap", "gaps") + " (" + Milliseconds(c.gapFrames, rate) +
                 " of silence in the tone)";
    }
    if (c.lost > 0) {
        ranDry += (ranDry.empty() ? "" : " and ") + Counted(c.lost, "skip", "skips") + " (" +
                  Milliseconds(c.lostFrames, rate) + " of the tone lost)";
    }
    return ranDry.empty() ? ranDry : ranDry + ": the machine could not keep up. ";
}

} // namespace

BreakCounts CountKinds(const std::vector<analysis::Discontinuity>& breaks) {
    BreakCounts counts;
    for (const analysis::Discontinuity& d : breaks) {
        switch (d.kind) {
        case analysis::Discontinuity::Kind::Gap:
            ++counts.gaps;
            counts.gapFrames += d.frames;
            break;
        case analysis::Discontinuity::Kind::Skip:
            // The sign of the jump splits skips: positive is tone lost, with its frames summed;
            // zero or negative counts as repeated, without a length.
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
    // Both directions share one figure here: 1 lost and 2 repeated read "3 skips".
    add(c.lost + c.repeated, "skip", "skips");
    add(c.clicks, "click", "clicks");
    add(c.levelSteps, "level step", "level steps");
    return text.empty() ? "no gaps" : text;
}

// Each sentence ends in a space so the next can follow directly. The result is empty when nothing
// was counted.
std::string BreakFindings(const BreakCounts& c, int32_t rate) {
    std::string findings = RanDry(c, rate);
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

} // namespace vantor::check
