// One channel's tone played and recorded: the devices opened, used and closed again whatever
// happens, so a failed step never leaves a device open.
#pragma once

#include "check_target.h"
#include "output_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::check {

class ChannelRun {
public:
    ChannelRun(AudioServices& services, const CheckSettings& settings,
               const std::atomic<bool>& cancel, const RecordingLayout& layout);
    ~ChannelRun() { closeAll(); }
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;

    // The recording, or a failure in `failure`; `playedAt` is the recorded frame where the tone
    // was played.
    std::vector<int16_t> run(CheckedChannel channel, int64_t& playedAt, std::string& failure);

private:
    std::size_t frames() const { return recording_.size() / layout_.positions.size(); }
    bool openInput(std::string& failure);
    bool openOutput(const std::vector<int16_t>& tone, std::string& failure);
    bool startInput(int64_t& playedAt, std::string& failure);
    // Records until the output has played its last frame and a while longer.
    bool listen(std::string& failure);
    // Copies out what the buffers returned since the last call hold, in the order added, and
    // adds each again.
    bool takeReturnedBuffers(std::string& failure);
    std::string outputFailure();
    std::string inputFailure();
    void closeAll();

    AudioServices& services_;
    const CheckSettings& settings_;
    const std::atomic<bool>& cancel_;
    const std::atomic<bool> never_{false};
    const RecordingLayout layout_;
    const WAVEFORMATEX outputFormat_;
    const WAVEFORMATEX inputFormat_;
    CheckTarget target_;
    HWAVEIN input_ = nullptr;
    HWAVEOUT output_ = nullptr;
    std::vector<std::vector<char>> buffers_;
    std::vector<WAVEHDR> headers_;
    std::vector<int16_t> blockData_; // the lead-in's silence, then the tone
    WAVEHDR block_{};
    std::vector<int16_t> recording_;
    int collected_ = 0; // buffers copied out (and added again) so far
};

// Which channels the tone is synthesised on when `channel` is checked.
ChannelChoice ChoiceFor(CheckedChannel channel);

} // namespace vantor::check
