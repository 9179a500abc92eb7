// The output check: plays the tone on each channel in turn on an output, records it from an
// input, and judges what came out. It calls the audio services from the thread that runs it
// (never the window's), and nothing else may call them meanwhile.
#pragma once

#include "check_verdict.h"
#include "mmsystem.h"
#include "recording_layout.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vantor::check {

struct CheckSettings {
    UINT output = WAVE_MAPPER;
    UINT input = WAVE_MAPPER;
    int32_t frequency = 250;
    int32_t amplitude = 32000;
    int32_t sampleRate = 44100;
    int slider = 15; // the volume slider's position, 0..15
    std::vector<CheckedChannel> channels{CheckedChannel::Left, CheckedChannel::Right};
    RecordingPath path = RecordingPath::Monitor;
};

struct CheckResult {
    // Empty when the check ran to its end; else why it could not (an open that failed, a device
    // that failed mid-check, a cancel), in plain words.
    std::string failure;
    bool cancelled = false;
    std::vector<ChannelVerdict> channels;
    RecordingLayout recorded; // the format the input recorded in
    bool pass() const;
};

// Runs the check, at most a few seconds per channel. `progress` (may be empty) hears which
// channel is being played; `cancel` ends the check at the next step.
CheckResult RunOutputCheck(AudioServices& services, const CheckSettings& settings,
                           const std::atomic<bool>& cancel,
                           const std::function<void(CheckedChannel)>& progress = {});

} // namespace vantor::check
