/*
 * Writes a finished check as text for people or as a one-line JSON object for scripts. Both forms
 * walk the channel verdicts in the order they were judged and take the names from the subject. The
 * JSON is built by appending strings, so the small helpers own the quoting, the number format and
 * the null for figures that do not exist, and a value appended without them must already be valid
 * JSON.
 */
#include "check_text.h"

#include <cmath>
#include <cstdio>

namespace vantor::check {
namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// A figure with the digits that mean something; JSON has no NaN, so an unmeasured one is null.
std::string JsonNumber(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

std::string JsonDevice(const std::optional<unsigned>& device) {
    return device ? std::to_string(*device) : "null";
}

std::string PositionsJson(const std::vector<Arrival>& arrivals) {
    std::string json = "[";
    for (const Arrival& arrival : arrivals) {
        // The text is longer than the opening bracket once one arrival is written, so its length
        // decides the comma.
        json += (json.size() > 1 ? ", " : "") + std::string("{\"position\": ") +
                JsonString(PositionName(arrival.position)) +
                ", \"level_dbfs\": " + JsonNumber(arrival.levelDbfs, 3) +
                ", \"upmix\": " + JsonBool(arrival.upmix) + "}";
    }
    return json + "]";
}

std::string LayoutJson(const RecordingLayout& layout) {
    std::string json = "{\"rate\": " + std::to_string(layout.sampleRate) + ", \"positions\": [";
    for (std::size_t i = 0; i < layout.positions.size(); ++i) {
        json += (i > 0 ? ", " : "") + JsonString(PositionName(layout.positions[i]));
    }
    return json + "], \"told_by_system\": " + JsonBool(layout.known) + "}";
}

} // namespace

std::string CheckText(const CheckSubject& subject, const CheckResult& result) {
    std::string text = "Output: " + subject.output + "\nInput: " + subject.input + "\n";
    for (const ChannelVerdict& channel : result.channels) {
        text += VerdictLine(channel) + "\n";
    }
    // A failure takes the place of the pass or fail sentence, but the lines of channels judged
    // before it are kept above it.
    if (!result.failure.empty()) {
        text += result.failure + "\n";
    } else {
        text += result.pass() ? "The output passed the check.\n" : "The output failed the check.\n";
    }
    return text;
}

std::string CheckJson(const CheckSubject& subject, const CheckResult& result) {
    std::string json = "{\"output\": " + JsonString(subject.output) +
                       ", \"input\": " + JsonString(subject.input) +
                       ", \"output_device\": " + JsonDevice(subject.outputDevice) +
                       ", \"input_device\": " + JsonDevice(subject.inputDevice) +
                       ", \"rate\": " + std::to_string(subject.sampleRate) +
                       ", \"pass\": " + JsonBool(result.pass());
    // The error and recorded keys appear when there is something to tell, so a reader must treat
    // both as optional.
    if (!result.failure.empty()) {
        json += ", \"error\": " + JsonString(result.failure);
    }
    if (!result.recorded.positions.empty()) {
        json += ", \"recorded\": " + LayoutJson(result.recorded);
    }
    json += ", \"channels\": [";
    bool first = true;
    for (const ChannelVerdict& c : result.channels) {
        json += first ? "" : ", ";
        first = false;
        // Figures of a tone that was not heard are null, because their default of 0 would read as
        // a measurement: 0 dBFS is full scale. The expected level does not depend on hearing the
        // tone and is written either way.
        json += "{\"channel\": " + JsonString(ChannelName(c.channel)) +
                ", \"heard\": " + JsonBool(c.heard) +
                ", \"arrived_on\": " + JsonString(c.arrivedOn) +
                ", \"expected_on\": " + JsonString(c.expectedOn) +
                ", \"positions\": " + PositionsJson(c.arrivals) +
                ", \"mono_output\": " + JsonBool(c.monoOutput) +
                ", \"frequency_hz\": " + (c.heard ? JsonNumber(c.frequencyHz, 4) : "null") +
                ", \"level_dbfs\": " + (c.heard ? JsonNumber(c.levelDbfs, 3) : "null") +
                ", \"expected_dbfs\": " + JsonNumber(c.expectedDbfs, 3) +
                ", \"thd_n_db\": " + (c.heard ? JsonNumber(c.thdnDb, 1) : "null") +
                ", \"discontinuities\": " + std::to_string(c.discontinuities) +
                ", \"breaks\": " + JsonString(c.breaks) +
                ", \"delay_ms\": " + (c.heard ? JsonNumber(c.delayMs, 1) : "null") +
                ", \"pass\": " + JsonBool(c.pass) + ", \"verdict\": " + JsonString(c.verdict) + "}";
    }
    return json + "]}";
}

} // namespace vantor::check
