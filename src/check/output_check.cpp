#include "output_check.h"

#include "channel_run.h"
#include "tone.h"
#include "volume_gain.h"

namespace vantor::check {
namespace {

// The tone as the check played it on `channel`, with the volume rule's level of each channel.
analysis::PlayedTone PlayedOn(const CheckSettings& settings, CheckedChannel channel) {
    analysis::PlayedTone played;
    played.sampleRate = settings.sampleRate;
    played.frequency = settings.frequency;
    played.amplitude = settings.amplitude;
    played.channels = ChoiceFor(channel);
    const uint32_t volume = VolumeWord(settings.slider);
    played.leftLevel = LeftLevel(volume);
    played.rightLevel = RightLevel(volume);
    return played;
}

// Plays and records `channel`, and judges it into `result`; false when the check must end.
bool CheckChannel(AudioServices& services, const CheckSettings& settings,
                  const std::atomic<bool>& cancel, CheckedChannel channel, CheckResult& result) {
    int64_t playedAt = 0;
    std::vector<int16_t> recording;
    {
        ChannelRun run(services, settings, cancel, result.recorded);
        recording = run.run(channel, playedAt, result.failure);
    }
    if (!result.failure.empty() || cancel.load()) {
        return false;
    }
    const analysis::PlayedTone played = PlayedOn(settings, channel);
    const analysis::RecordingFormat format{result.recorded.sampleRate,
                                           static_cast<int>(result.recorded.positions.size())};
    const analysis::Analysis analysis = AnalyzeHeard(recording, format, played, playedAt);
    result.channels.push_back(
        Judge(channel, analysis, played, RulesFor(settings.path), result.recorded.positions));
    return true;
}

} // namespace

bool CheckResult::pass() const {
    if (!failure.empty() || cancelled || channels.empty()) {
        return false;
    }
    for (const ChannelVerdict& channel : channels) {
        if (!channel.pass) {
            return false;
        }
    }
    return true;
}

CheckResult RunOutputCheck(AudioServices& services, const CheckSettings& settings,
                           const std::atomic<bool>& cancel,
                           const std::function<void(CheckedChannel)>& progress) {
    CheckResult result;
    if (settings.frequency <= 0 || settings.sampleRate <= 0 ||
        settings.sampleRate > MaxSampleFrames) {
        result.failure = "The tone's frequency and rate must be above 0.";
        return result;
    }
    result.recorded = RecordingLayoutFor(services, settings.input, settings.sampleRate);
    for (const CheckedChannel channel : settings.channels) {
        if (cancel.load()) {
            break;
        }
        if (progress) {
            progress(channel);
        }
        if (!CheckChannel(services, settings, cancel, channel, result)) {
            break;
        }
    }
    if (result.failure.empty() && cancel.load()) {
        result.cancelled = true;
        result.failure = "The check was cancelled.";
    }
    return result;
}

} // namespace vantor::check
