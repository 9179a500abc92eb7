/*
 * Plays a test tone on an output, one channel choice after another, while an input records it, and
 * turns each recording into a verdict. The recording format is settled once, then every channel
 * gets a run of its own that opens both devices, starts the input before the output, collects
 * buffers until the tone is over and closes both devices in its destructor. Device messages only
 * change counters in the target; the check's thread waits on those counters and does all the work
 * with buffers and devices. A failure text ends the whole check, while a cancel leaves a run with
 * an empty recording and no failure text.
 */
#include "output_check.h"

#include "open_arguments.h"
#include "tone.h"
#include "tone_name.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace vantor::check {
namespace {

using Clock = std::chrono::steady_clock;

// Recording buffers of 100 ms, each added again as soon as its frames are copied out, so the
// recording lasts as long as the output takes: a sink that rendered two seconds ahead before
// the tone joined it, or one that wakes from suspend, plays the tone late.
constexpr int kBufferCount = 10;
// A buffer holds the rate divided by this: 4410 frames at 44100 Hz. Ten buffers thus hold one
// second, the time the check's thread may lag before the input has no buffer to fill.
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
        // Other messages change no count, but they still wake the waiter, which tests its
        // condition again.
        changed_.notify_all();
    }
    void postInputMessage(UINT msg, HWAVEIN /*handle*/, WAVEHDR* header) override {
        std::lock_guard lock(mutex_);
        if (msg == MM_WIM_DATA && header != nullptr) {
            ++buffersReturned_;
        }
        changed_.notify_all();
    }

    int buffersReturned() {
        std::lock_guard lock(mutex_);
        return buffersReturned_;
    }
    int blocksDone() {
        std::lock_guard lock(mutex_);
        return blocksDone_;
    }

    // Waits until `ready` holds, the deadline passes or the check is cancelled; true if ready.
    bool waitUntil(Clock::time_point deadline, const std::atomic<bool>& cancel,
                   const std::function<bool(int blocksDone, int buffersReturned)>& ready) {
        // The predicate runs with the mutex held, so it must judge by its two arguments; calling
        // the getters from it would lock the mutex twice.
        std::unique_lock lock(mutex_);
        while (!ready(blocksDone_, buffersReturned_)) {
            if (cancel.load() || Clock::now() >= deadline) {
                return false;
            }
            // A cancel flag set on another thread wakes nobody here, so the sleep is cut into 20
            // ms pieces, or less when the deadline is nearer.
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

// The format the input records in: its own, as the services tell it, so that what the output
// renders reaches the analysis unresampled and unmixed; else 16-bit stereo at the tone's rate.
RecordingLayout LayoutOfInput(AudioServices& services, UINT input, int32_t toneRate) {
    RecordingLayout layout;
    layout.sampleRate = toneRate;
    layout.positions = {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight};
    WAVELAYOUT own{};
    // The channel count is checked before the positions are copied, since a count above
    // MAXLAYOUTCHANNELS would read past the array. In that case, and when the call fails, the
    // stereo default stays and is marked as not known.
    if (services.waveInGetLayout(input, &own, sizeof own) != MMSYSERR_NOERROR ||
        own.nChannels == 0 || own.nChannels > MAXLAYOUTCHANNELS) {
        return layout;
    }
    layout.known = true;
    // A rate of 0 leaves the tone's rate in place, while the positions are still taken from the
    // input.
    if (own.nSamplesPerSec > 0) {
        layout.sampleRate = static_cast<int32_t>(own.nSamplesPerSec);
    }
    layout.positions.assign(own.positions, own.positions + own.nChannels);
    return layout;
}

// The derived sizes must agree with the channel count: stereo at 44100 Hz gives 4 bytes a frame
// and 176400 bytes a second.
WAVEFORMATEX PcmFormat(const RecordingLayout& layout) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(layout.positions.size());
    format.nSamplesPerSec = static_cast<DWORD>(layout.sampleRate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(2 * format.nChannels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// The input's own format when it opens in it, else the stereo one.
RecordingLayout RecordingLayoutFor(AudioServices& services, const CheckSettings& settings) {
    RecordingLayout layout = LayoutOfInput(services, settings.input, settings.sampleRate);
    const WAVEFORMATEX own = PcmFormat(layout);
    // WAVE_FORMAT_QUERY asks whether the format would open and opens nothing, hence the null
    // handle. The stereo default is not queried; if the input refuses that too, the real open
    // reports it.
    if (layout.known && services.waveInOpen(nullptr, settings.input, &own, nullptr, 0,
                                            WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
        layout = RecordingLayout{
            false, settings.sampleRate, {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight}};
    }
    return layout;
}

// Widened to 64 bits before the multiplication. At 44100 Hz the lead-in is 11025 frames, at 48000
// Hz 12000. It is computed at the output's rate to build the block and at the input's rate to find
// the tone in the recording.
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
    // Settings and the cancel flag are held by reference and must outlive the run; the layout is
    // copied. No device is touched until run() is called.
    ChannelRun(AudioServices& services, const CheckSettings& settings,
               const std::atomic<bool>& cancel, const RecordingLayout& layout)
        : services_(services), settings_(settings), cancel_(cancel), layout_(layout),
          outputFormat_(StereoPcmFormat(settings.sampleRate)), inputFormat_(PcmFormat(layout)) {}
    ~ChannelRun() { closeAll(); }
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;

    // The recording, or a failure in `failure`.
    std::vector<int16_t> run(CheckedChannel channel, int64_t& playedAt, std::string& failure) {
        // The synthesizer takes a span of fixed size, so the buffer has room for the highest rate
        // allowed, whatever the rate in use. openOutput copies just the first second of it.
        std::vector<int16_t> tone(2 * MaxSampleFrames);
        SynthesizeTone(settings_.sampleRate, std::to_string(settings_.frequency),
                       std::to_string(settings_.amplitude), ChoiceFor(channel),
                       std::span<int16_t, 2 * MaxSampleFrames>(tone.data(), tone.size()));
        // The input is opened and started before the tone is written, so that the recording
        // already runs when the tone arrives.
        if (!openInput(failure) || !openOutput(tone, failure)) {
            return {};
        }
        if (const MMRESULT started = services_.waveInStart(input_); started != MMSYSERR_NOERROR) {
            failure = "The input could not start recording: " + ErrorText(services_, started);
            return {};
        }
        // The device may answer in another unit than the one asked for and says so in wType; the
        // answer is then read as bytes and divided by the frame size.
        MMTIME position{};
        position.wType = TIME_SAMPLES;
        services_.waveInGetPosition(input_, &position, sizeof position);
        const int64_t frameBytes = inputFormat_.nBlockAlign;
        // Counted in frames of the recording, from its start, to where the tone follows the
        // lead-in. With the input at frame 2205 and 44100 Hz this gives 2205 + 11025 = 13230.
        playedAt =
            (position.wType == TIME_SAMPLES ? position.u.sample : position.u.cb / frameBytes) +
            LeadFrames(layout_.sampleRate);
        if (const MMRESULT written = services_.waveOutWrite(output_, &block_, sizeof block_);
            written != MMSYSERR_NOERROR) {
            failure = "The output could not play the tone: " + ErrorText(services_, written);
            return {};
        }
        const auto toneLength = std::chrono::milliseconds(1000) + kLeadIn;
        // One second of tone, 250 ms of lead-in and 3000 ms of grace: the output has 4250 ms to
        // finish.
        Clock::time_point deadline = Clock::now() + toneLength + kDeviceWait;
        // Until the output has played its last frame, and the input has recorded a while longer.
        const std::size_t listenFrames = static_cast<std::size_t>(layout_.sampleRate) *
                                         static_cast<std::size_t>(kListenAfter.count()) / 1000;
        // Empty while the block still plays; afterwards the number of frames collected when its
        // end was noticed. At 44100 Hz the loop then wants 30870 frames more.
        std::optional<std::size_t> framesAtDone;
        for (;;) {
            // The count tells that the block came back, not that it was played, so the failure
            // text is asked for before the end is accepted.
            if (!framesAtDone && target_.blocksDone() > 0) {
                if (std::string why = outputFailure(); !why.empty()) {
                    failure = "The output failed: " + why;
                    return {};
                }
                framesAtDone = frames();
                // The first deadline covered the playing. Listening on gets one of its own, 3700
                // ms from now.
                deadline = Clock::now() + kListenAfter + kDeviceWait;
            }
            if (framesAtDone && frames() >= *framesAtDone + listenFrames) {
                break;
            }
            // Once the end is noted, the count of done blocks stays above 0. Without this flag the
            // condition would hold at every call, and the loop would spin instead of sleeping
            // until a buffer returns.
            const bool waiting = !framesAtDone.has_value();
            const bool moved = target_.waitUntil(deadline, cancel_, [&](int blocks, int buffers) {
                return buffers > collected_ || (waiting && blocks > 0);
            });
            // The wait also returns false for a cancel, so the flag is tested before the timeout.
            // No failure is set here: the caller words the cancel itself.
            if (cancel_.load()) {
                return {};
            }
            // Asked after every wait, including one that timed out, so that a broken input is
            // named as the cause rather than a late output.
            if (std::string why = inputFailure(); !why.empty()) {
                failure = "The input failed: " + why;
                return {};
            }
            if (!moved) {
                if (!framesAtDone) {
                    failure = "The output did not finish playing the tone in time.";
                    return {};
                }
                break; // the input has given what it could in time
            }
            if (!takeReturnedBuffers(failure)) {
                return {};
            }
        }
        // Moves the member out, since returning it by name would copy it. The object is left
        // without its recording, so a run serves one channel.
        return std::move(recording_);
    }

    std::size_t frames() const { return recording_.size() / layout_.positions.size(); }

private:
    bool openInput(std::string& failure) {
        const MMRESULT opened = services_.waveInOpen(&input_, settings_.input, &inputFormat_,
                                                     &target_, 0, CALLBACK_WINDOW);
        if (opened != MMSYSERR_NOERROR) {
            // A null handle tells closeAll that there is nothing to close.
            input_ = nullptr;
            failure = "The input could not be opened: " + ErrorText(services_, opened);
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(layout_.sampleRate / kBuffersPerSecond) *
                                  inputFormat_.nBlockAlign;
        // Both vectors get their full size before any address is taken. The device keeps pointers
        // to the headers and their data until the input is closed, so neither vector may grow or
        // be reassigned in between.
        buffers_.assign(kBufferCount, std::vector<char>(bytes));
        headers_.assign(kBufferCount, WAVEHDR{});
        for (int i = 0; i < kBufferCount; ++i) {
            WAVEHDR& header = headers_[static_cast<std::size_t>(i)];
            header.lpData = buffers_[static_cast<std::size_t>(i)].data();
            header.dwBufferLength = static_cast<DWORD>(bytes);
            // A header has to be prepared before it is added. It stays prepared for the whole run,
            // which is why takeReturnedBuffers adds it again without this step.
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
        const MMRESULT opened = services_.waveOutOpen(&output_, settings_.output, &outputFormat_,
                                                      &target_, 0, CALLBACK_WINDOW);
        if (opened != MMSYSERR_NOERROR) {
            output_ = nullptr;
            failure = "The output could not be opened: " + ErrorText(services_, opened);
            return false;
        }
        // Volume and stream name are set on the open handle before the block is written, so they
        // apply from the lead-in on. Their results are not examined: a refusal does not end the
        // check.
        services_.waveOutSetVolume(output_, VolumeWord(settings_.slider));
        services_.waveOutSetStreamName(output_, ToneStreamName(settings_.frequency).c_str());
        // Counted in samples, two to a frame. At 44100 Hz the lead-in takes 22050 and the tone
        // 88200, so the block holds 110250 samples or 220500 bytes.
        const auto lead = static_cast<std::size_t>(2 * LeadFrames(settings_.sampleRate));
        const auto toneSamples = static_cast<std::size_t>(2 * settings_.sampleRate);
        blockData_.assign(lead + toneSamples, 0);
        std::copy_n(tone.begin(), toneSamples,
                    blockData_.begin() + static_cast<std::ptrdiff_t>(lead));
        // The header and the data it points to are members because the device reads them after
        // this method has returned, until closeAll has taken the block back.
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

    // Copies out what the buffers returned since the last call hold, in the order added, and
    // adds each again.
    bool takeReturnedBuffers(std::string& failure) {
        const int returned = target_.buffersReturned();
        for (; collected_ < returned; ++collected_) {
            // The total keeps growing and the remainder picks the buffer: after 23 collected
            // buffers the next is index 3. This holds because the buffers are added again in the
            // order in which they were collected.
            const auto index = static_cast<std::size_t>(collected_ % kBufferCount);
            WAVEHDR& header = headers_[index];
            // A header not yet marked done still belongs to the device. Stopping here, rather than
            // skipping it, keeps the recording in order; a later call resumes at the same buffer.
            if ((header.dwFlags & WHDR_DONE) == 0) {
                break;
            }
            const auto* samples = reinterpret_cast<const int16_t*>(buffers_[index].data());
            // The bytes recorded are used, not the buffer's length, as a buffer may come back
            // partly filled. The copy has to come before the buffer is added again, when the
            // device may overwrite it.
            recording_.insert(recording_.end(), samples, samples + header.dwBytesRecorded / 2);
            const MMRESULT added = services_.waveInAddBuffer(input_, &header, sizeof header);
            if (added != MMSYSERR_NOERROR) {
                failure = "The input took no recording buffer: " + ErrorText(services_, added);
                return false;
            }
        }
        return true;
    }

    std::string outputFailure() {
        // Zeroed first, so a call that writes nothing reads as no failure.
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
            // The reset makes the driver hand back a block that still plays. Its header must not
            // be unprepared before then, and the device is closed last.
            services_.waveOutReset(output_);
            // Waits on never_ rather than cancel_: a cancelled check must still wait for its
            // buffers, or the device could use memory that is about to be freed. If the block was
            // already done, this returns at once.
            target_.waitUntil(Clock::now() + kDeviceWait, never_,
                              [](int done, int) { return done > 0; });
            services_.waveOutUnprepareHeader(output_, &block_, sizeof block_);
            services_.waveOutClose(output_);
        }
        if (input_ != nullptr) {
            services_.waveInReset(input_);
            // Every buffer still queued comes back: the ones added, less those collected.
            const int queued = kBufferCount + collected_;
            // The returned count covers the whole run, so the target does too: with 13 buffers
            // collected and added again it is 23, not 10.
            target_.waitUntil(Clock::now() + kDeviceWait, never_,
                              [queued](int, int returned) { return returned >= queued; });
            for (WAVEHDR& header : headers_) {
                services_.waveInUnprepareHeader(input_, &header, sizeof header);
            }
            services_.waveInClose(input_);
        }
    }

    AudioServices& services_;
    const CheckSettings& settings_;
    const std::atomic<bool>& cancel_;
    // Stays false; it stands in for the cancel flag in the waits of closeAll.
    const std::atomic<bool> never_{false};
    const RecordingLayout layout_;
    const WAVEFORMATEX outputFormat_;
    const WAVEFORMATEX inputFormat_;
    // The devices post to this object while they are open. The destructor closes them in its body,
    // before any member is destroyed, so the target and the buffers outlive their use.
    CheckTarget target_;
    HWAVEIN input_ = nullptr;
    HWAVEOUT output_ = nullptr;
    std::vector<std::vector<char>> buffers_;
    std::vector<WAVEHDR> headers_;
    std::vector<int16_t> blockData_; // the lead-in's silence, then the tone
    WAVEHDR block_{};
    std::vector<int16_t> recording_;
    int collected_ = 0;       // buffers copied out (and added again) so far
    bool outputDone_ = false; // the block's MM_WOM_DONE has been seen
};

} // namespace

bool CheckResult::pass() const {
    // An empty list counts as not passed; the loop below would otherwise let a check that judged
    // nothing pass.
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
    // The upper limit keeps one second of tone within the synthesizer's buffer of MaxSampleFrames
    // frames. No device has been opened yet.
    if (settings.frequency <= 0 || settings.sampleRate <= 0 ||
        settings.sampleRate > MaxSampleFrames) {
        result.failure = "The tone's frequency and rate must be above 0.";
        return result;
    }
    const PassRules rules = RulesFor(settings.path);
    // Chosen once, so that all channels are recorded alike and the result can name a single
    // layout.
    result.recorded = RecordingLayoutFor(services, settings);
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
            // The inner scope destroys the run, and so closes both devices, before the analysis
            // starts and before the next channel opens them again.
            ChannelRun run(services, settings, cancel, result.recorded);
            recording = run.run(channel, playedAt, result.failure);
        }
        // Verdicts of channels judged earlier stay in the result beside the failure.
        if (!result.failure.empty()) {
            return result;
        }
        // A cancelled run returns an empty recording; judging it would add a channel that claims
        // nothing was recorded.
        if (cancel.load()) {
            break;
        }
        // Describes the tone by the same settings the run played it with, since the expected level
        // is computed from this and not from the recording.
        analysis::PlayedTone played;
        played.sampleRate = settings.sampleRate;
        played.frequency = settings.frequency;
        played.amplitude = settings.amplitude;
        played.channels = ChoiceFor(channel);
        const uint32_t volume = VolumeWord(settings.slider);
        // The low word is the left volume and the high word the right: 0x80004000 means 16384 on
        // the left and 32768 on the right.
        played.leftLevel = static_cast<uint16_t>(volume & 0xFFFF);
        played.rightLevel = static_cast<uint16_t>(volume >> 16);
        const analysis::RecordingFormat format{result.recorded.sampleRate,
                                               static_cast<int>(result.recorded.positions.size())};
        const analysis::Analysis analysis = AnalyzeHeard(recording, format, played, playedAt);
        result.channels.push_back(
            Judge(channel, analysis, played, rules, result.recorded.positions));
    }
    // Tested after the loop as well, so a cancel that comes after the last verdict still marks the
    // check as cancelled. The verdicts reached so far are kept, but pass() is then false.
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
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::string InputName(AudioServices& services, UINT device) {
    WAVEINCAPSA caps{};
    if (services.waveInGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

// WAVE_MAPPER doubles as the answer for an output without a monitor, so callers must compare with
// it before using the result as an input.
UINT MonitorOf(AudioServices& services, UINT output) {
    UINT input = WAVE_MAPPER;
    if (services.waveOutGetMonitor(output, &input) != MMSYSERR_NOERROR) {
        return WAVE_MAPPER;
    }
    return input;
}

bool IsMonitorInput(AudioServices& services, UINT input) {
    // Must come first: MonitorOf gives WAVE_MAPPER for an output without a monitor, which would
    // otherwise match the mapper and make it look like a monitor.
    if (input == WAVE_MAPPER) {
        return false;
    }
    const UINT outputs = services.waveOutGetNumDevs();
    for (UINT output = 0; output < outputs; ++output) {
        if (MonitorOf(services, output) == input) {
            return true;
        }
    }
    return false;
}

} // namespace vantor::check
