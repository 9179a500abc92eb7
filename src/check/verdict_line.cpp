/*
 * Puts one channel's verdict into a line of text: where the tone was heard, the measured figures,
 * then pass or fail with the reason. A channel that was not heard returns early, without the
 * figures.
 */
#include "check_verdict.h"

#include "figure_text.h"

#include <cctype>
#include <cmath>

namespace vantor::check {
namespace {

// Where the tone was heard, after the channel's name.
std::string HeardWhere(const ChannelVerdict& v) {
    if (v.monoOutput) {
        return "heard on the output's one speaker (mono)";
    }
    if (v.arrivedOn == "none") {
        return "heard elsewhere";
    }
    return v.arrivedOn == "both" ? "heard on both channels" : "heard on the " + v.arrivedOn;
}

} // namespace

std::string VerdictLine(const ChannelVerdict& v) {
    std::string line = ChannelTitle(v.channel) + ": ";
    if (!v.heard) {
        return line + "not heard. Fail: " + v.verdict;
    }
    line += HeardWhere(v);
    line += FigureText(", %.3f Hz", v.frequencyHz);
    line += FigureText(", %.2f dBFS", v.levelDbfs);
    // The 0.05 dB tolerance shapes the wording alone; `v.pass` was decided beforehand. Expecting
    // -6.00, a level of -6.04 reads "as expected" and -6.10 reads "(expected -6.00)".
    line += std::fabs(v.levelDbfs - v.expectedDbfs) <= 0.05
                ? std::string(" as expected")
                : FigureText(" (expected %.2f)", v.expectedDbfs);
    line += FigureText(", THD+N %.0f dB", v.thdnDb);
    line += ", " + v.breaks;
    line += FigureText(", delay %.0f ms.", v.delayMs);
    // A pass with something worth knowing (a mono output, the server's upmix) says it.
    const std::string plainPass = "Heard as expected.";
    if (v.pass) {
        std::string said = v.verdict;
        // Lower case because the words follow "Pass: ". The unsigned char cast matters: tolower is
        // undefined for a negative char.
        said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
        line += v.verdict == plainPass ? std::string(" Pass.") : " Pass: " + said;
    } else {
        line += " Fail: " + v.verdict;
    }
    return line;
}

} // namespace vantor::check
