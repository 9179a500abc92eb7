#include "output_check.h"

#include "open_arguments.h"
#include "tone.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

namespace vantor::check {
namespace {

using Clock = std::chrono::steady_clock;

// Recording buffers of 100 ms; enough of them for the tone, the way there and back, and a
// route that adds a quarter of a second or more.
constexpr int kBufferCount = 30;
constexpr int kBuffersPerSecond = 10;
// After the output has played its last frame, how long the input goes on listening: the
// monitor's own latency and a slow route's fit in it.
constexpr std::chrono::milliseconds kListenAfter{700};
// Silence played before the tone, in the same block: an output whose stream stumbles as it
// starts (Wine's does, for a few milliseconds now and then) does so before the tone, which
// then tells of the steady output the user listens to.
constexpr std::chrono::milliseconds kLeadIn{250};
// How long a device may take beyond the tone's length before the check gives up on it.
constexpr std::chrono::milliseconds kDeviceWait{3000};
constexpr std::chrono::milliseconds kCancelPoll{20};

// Receives the devices' messages from whatever thread they come on, for the check's thread.
class CheckTarget final : public MessageTarget {
public:
    void postMessage(UINT msg, HWAVEOUT /*handle*/, WAVEHDR* /*header*/) override {
        std::lock_guard lock(mutex_);
        if (msg == MM_WOM_DONE) {
            ++blocksDone_;
        }
        changed_.notify_all();
    }
    void postInputMessage(UINT msg, HWAVEIN /*handle*/, WAVEHDR* header) override {
        std::lock_guard lock(mutex_);
        if (msg == MM_WIM_DATA && header != nullptr) {
            ++buffersReturned_;
        }
        changed_.notify_all();
    }

    // Waits until `ready` holds, the deadline passes or the check is cancelled; true if ready.
    bool waitUntil(Clock::time_point deadline, const std::atomic<bool>& cancel,
                   const std::function<bool(int blocksDone, int buffersReturned)>& ready) {
        std::unique_lock lock(mutex_);
        while (!ready(blocksDone_, buffersReturned_)) {
            if (cancel.load() || Clock::now() >= deadline) {
                return false;
            }
            changed_.wait_until(lock, std::min(deadline, Clock::now() + kCancelPoll));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int blocksDone_ = 0;
    int buffersReturned_ = 0;
};

int64_t LeadFrames(int32_t rate) {
    return static_cast<int64_t>(rate) * kLeadIn.count() / 1000;
}

std::string ErrorText(AudioServices& services, MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    if (services.waveOutGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) {
        return "error " + std::to_string(code);
    }
    return text;
}

ChannelChoice ChoiceFor(CheckedChannel channel) {
    switch (channel) {
    case CheckedChannel::Left:
        return ChannelChoice::LeftOnly;
    case CheckedChannel::Right:
        return ChannelChoice::RightOnly;
    case CheckedChannel::Both:
        break;
    }
    return ChannelChoice::Both;
}

// One channel's tone played and recorded: the devices opened, used and closed again whatever
// happens, so a failed step never leaves a device open.
class ChannelRun {
public:
    ChannelRun(AudioServices& services, const CheckSettings& settings,
               const std::atomic<bool>& cancel)
        : services_(services), settings_(settings), cancel_(cancel),
          format_(StereoPcmFormat(settings.sampleRate)) {}
    ~ChannelRun() { closeAll(); }
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;

    // The recording, or a failure in `failure`.
    std::vector<int16_t> run(CheckedChannel channel, int64_t& playedAt, std::string& failure) {
        std::vector<int16_t> tone(2 * MaxSampleFrames);
        SynthesizeTone(settings_.sampleRate, std::to_string(settings_.frequency),
                       std::to_string(settings_.amplitude), ChoiceFor(channel),
                       std::span<int16_t, 2 * MaxSampleFrames>(tone.data(), tone.size()));
        if (!openInput(failure) || !openOutput(tone, failure)) {
            return {};
        }
        if (const MMRESULT started = services_.waveInStart(input_); started != MMSYSERR_NOERROR) {
            failure = "The input could not start recording: " + ErrorText(services_, started);
            return {};
        }
        MMTIME position{};
        position.wType = TIME_SAMPLES;
        services_.waveInGetPosition(input_, &position, sizeof position);
        playedAt = (position.wType == TIME_SAMPLES ? position.u.sample : position.u.cb / 4) +
                   LeadFrames(settings_.sampleRate);
        if (const MMRESULT written = services_.waveOutWrite(output_, &block_, sizeof block_);
            written != MMSYSERR_NOERROR) {
            failure = "The output could not play the tone: " + ErrorText(services_, written);
            return {};
        }
        const auto toneLength = std::chrono::milliseconds(1000) + kLeadIn;
        if (!target_.waitUntil(Clock::now() + toneLength + kDeviceWait, cancel_,
                               [](int done, int) { return done > 0; })) {
            if (!cancel_.load()) {
                failure = "The output did not finish playing the tone in time.";
            }
            return {};
        }
        if (std::string why = outputFailure(); !why.empty()) {
            failure = "The output failed: " + why;
            return {};
        }
        target_.waitUntil(Clock::now() + kListenAfter, cancel_,
                          [](int, int returned) { return returned == kBufferCount; });
        if (cancel_.load()) {
            return {};
        }
        std::vector<int16_t> recording = collect();
        if (std::string why = inputFailure(); !why.empty()) {
            failure = "The input failed: " + why;
            return {};
        }
        return recording;
    }

private:
    bool openInput(std::string& failure) {
        const MMRESULT opened =
            services_.waveInOpen(&input_, settings_.input, &format_, &target_, 0, CALLBACK_WINDOW);
        if (opened != MMSYSERR_NOERROR) {
            input_ = nullptr;
            failure = "The input could not be opened: " + ErrorText(services_, opened);
            return false;
        }
        const std::size_t bytes =
            static_cast<std::size_t>(settings_.sampleRate / kBuffersPerSecond) * 4;
        buffers_.assign(kBufferCount, std::vector<char>(bytes));
        headers_.assign(kBufferCount, WAVEHDR{});
        for (int i = 0; i < kBufferCount; ++i) {
            WAVEHDR& header = headers_[static_cast<std::size_t>(i)];
            header.lpData = buffers_[static_cast<std::size_t>(i)].data();
            header.dwBufferLength = static_cast<DWORD>(bytes);
            MMRESULT result = services_.waveInPrepareHeader(input_, &header, sizeof header);
            if (result == MMSYSERR_NOERROR) {
                result = services_.waveInAddBuffer(input_, &header, sizeof header);
            }
            if (result != MMSYSERR_NOERROR) {
                failure = "The input took no recording buffer: " + ErrorText(services_, result);
                return false;
            }
        }
        return true;
    }

    bool openOutput(std::vector<int16_t>& tone, std::string& failure) {
        const MMRESULT opened = services_.waveOutOpen(&output_, settings_.output, &format_,
                                                      &target_, 0, CALLBACK_WINDOW);
        if (opened != MMSYSERR_NOERROR) {
            output_ = nullptr;
            failure = "The output could not be opened: " + ErrorText(services_, opened);
            return false;
        }
        services_.waveOutSetVolume(output_, VolumeWord(settings_.slider));
        const auto lead = static_cast<std::size_t>(2 * LeadFrames(settings_.sampleRate));
        const auto toneSamples = static_cast<std::size_t>(2 * settings_.sampleRate);
        blockData_.assign(lead + toneSamples, 0);
        std::copy_n(tone.begin(), toneSamples,
                    blockData_.begin() + static_cast<std::ptrdiff_t>(lead));
        block_ = WAVEHDR{};
        block_.lpData = reinterpret_cast<char*>(blockData_.data());
        block_.dwBufferLength = static_cast<DWORD>(blockData_.size() * 2);
        const MMRESULT prepared = services_.waveOutPrepareHeader(output_, &block_, sizeof block_);
        if (prepared != MMSYSERR_NOERROR) {
            failure = "The output took no tone: " + ErrorText(services_, prepared);
            return false;
        }
        return true;
    }

    // Stops the recording and joins what every returned buffer holds, in the order added.
    std::vector<int16_t> collect() {
        services_.waveInStop(input_);
        services_.waveInReset(input_);
        target_.waitUntil(Clock::now() + kDeviceWait, cancel_,
                          [](int, int returned) { return returned == kBufferCount; });
        std::vector<int16_t> recording;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            const WAVEHDR& header = headers_[i];
            if ((header.dwFlags & WHDR_DONE) == 0) {
                break;
            }
            const auto* samples = reinterpret_cast<const int16_t*>(buffers_[i].data());
            recording.insert(recording.end(), samples, samples + header.dwBytesRecorded / 2);
        }
        return recording;
    }

    std::string outputFailure() {
        char text[MAXERRORLENGTH] = {};
        services_.waveOutGetBlockFailureA(output_, text, sizeof text);
        return text;
    }
    std::string inputFailure() {
        char text[MAXERRORLENGTH] = {};
        services_.waveInGetFailureA(input_, text, sizeof text);
        return text;
    }

    void closeAll() {
        if (output_ != nullptr) {
            services_.waveOutReset(output_);
            target_.waitUntil(Clock::now() + kDeviceWait, never_,
                              [](int done, int) { return done > 0; });
            services_.waveOutUnprepareHeader(output_, &block_, sizeof block_);
            services_.waveOutClose(output_);
        }
        if (input_ != nullptr) {
            services_.waveInReset(input_);
            target_.waitUntil(Clock::now() + kDeviceWait, never_,
                              [](int, int returned) { return returned == kBufferCount; });
            for (WAVEHDR& header : headers_) {
                services_.waveInUnprepareHeader(input_, &header, sizeof header);
            }
            services_.waveInClose(input_);
        }
    }

    AudioServices& services_;
    const CheckSettings& settings_;
    const std::atomic<bool>& cancel_;
    const std::atomic<bool> never_{false};
    const WAVEFORMATEX format_;
    CheckTarget target_;
    HWAVEIN input_ = nullptr;
    HWAVEOUT output_ = nullptr;
    std::vector<std::vector<char>> buffers_;
    std::vector<WAVEHDR> headers_;
    std::vector<int16_t> blockData_; // the lead-in's silence, then the tone
    WAVEHDR block_{};
};

const std::string kMonitorPrefix = "Monitor of ";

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
    const PassRules rules = RulesFor(settings.path);
    for (const CheckedChannel channel : settings.channels) {
        if (cancel.load()) {
            break;
        }
        if (progress) {
            progress(channel);
        }
        int64_t playedAt = 0;
        std::vector<int16_t> recording;
        {
            ChannelRun run(services, settings, cancel);
            recording = run.run(channel, playedAt, result.failure);
        }
        if (!result.failure.empty()) {
            return result;
        }
        if (cancel.load()) {
            break;
        }
        analysis::PlayedTone played;
        played.sampleRate = settings.sampleRate;
        played.frequency = settings.frequency;
        played.amplitude = settings.amplitude;
        played.channels = ChoiceFor(channel);
        const uint32_t volume = VolumeWord(settings.slider);
        played.leftLevel = static_cast<uint16_t>(volume & 0xFFFF);
        played.rightLevel = static_cast<uint16_t>(volume >> 16);
        const analysis::Analysis analysis = AnalyzeHeard(recording, played, playedAt);
        result.channels.push_back(Judge(channel, analysis, played, rules));
    }
    if (cancel.load()) {
        result.cancelled = true;
        result.failure = "The check was cancelled.";
    }
    return result;
}

std::string OutputName(AudioServices& services, UINT device) {
    WAVEOUTCAPSA caps{};
    if (services.waveOutGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::string InputName(AudioServices& services, UINT device) {
    WAVEINCAPSA caps{};
    if (services.waveInGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

bool IsMonitorName(const std::string& inputName) {
    return inputName.rfind(kMonitorPrefix, 0) == 0;
}

UINT MonitorOf(AudioServices& services, UINT output) {
    UINT monitor = WAVE_MAPPER;
    return services.waveOutGetMonitor(output, &monitor) == MMSYSERR_NOERROR ? monitor : WAVE_MAPPER;
}

} // namespace vantor::check
