/*
 * Plays one block of silence and tone on an output while an input records, and hands back the
 * recorded samples. The input is opened, given its buffers and started before the output is
 * written to, so the recording covers the whole block. From then on one loop waits on the shared
 * target's counts of finished blocks and returned buffers, copying each buffer out and queueing it
 * again. Teardown belongs to the destructor, so each step may simply return on failure.
 */
#include "channel_run.h"

#include "open_arguments.h"
#include "tone.h"
#include "tone_name.h"

#include <algorithm>
#include <optional>
#include <span>

namespace vantor::check {
namespace {

using Clock = CheckTarget::Clock;

// Recording buffers of 100 ms, each added again as soon as its frames are copied out, so the
// recording lasts as long as the output takes: a sink that rendered two seconds ahead before
// the tone joined it, or one that wakes from suspend, plays the tone late.
constexpr int kBufferCount = 10;
// Divides the sample rate into the frames of one buffer. With ten buffers queued, about one second
// of sound fits before the input would run out of room.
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

// Widened to 64 bits before multiplying; the division truncates. 44100 Hz gives 11025 frames,
// 22050 Hz gives 5512.
int64_t LeadFrames(int32_t rate) {
    return static_cast<int64_t>(rate) * kLeadIn.count() / 1000;
}

// Falls back to the bare number when the services have no text for the code, so a failure message
// always says something.
std::string ErrorText(AudioServices& services, MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    if (services.waveOutGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) {
        return "error " + std::to_string(code);
    }
    return text;
}

} // namespace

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

// Services, settings and the cancel flag are kept by reference and must outlive the run; the
// layout is copied.
ChannelRun::ChannelRun(AudioServices& services, const CheckSettings& settings,
                       const std::atomic<bool>& cancel, const RecordingLayout& layout)
    : services_(services), settings_(settings), cancel_(cancel), layout_(layout),
      outputFormat_(StereoPcmFormat(settings.sampleRate)), inputFormat_(PcmFormat(layout)) {}

// One object serves one run: the handles, the counters and the target are not reset, and the
// recording is moved out at the end. An empty result with `failure` left untouched means the run
// was cancelled.
std::vector<int16_t> ChannelRun::run(CheckedChannel channel, int64_t& playedAt,
                                     std::string& failure) {
    std::vector<int16_t> tone(2 * MaxSampleFrames);
    SynthesizeTone(settings_.sampleRate, settings_.frequency, settings_.amplitude,
                   ChoiceFor(channel),
                   std::span<int16_t, 2 * MaxSampleFrames>(tone.data(), tone.size()));
    // The short circuit keeps the order input open, output open, input start, and stops at the
    // first step that fails.
    if (!openInput(failure) || !openOutput(tone, failure) || !startInput(playedAt, failure)) {
        return {};
    }
    if (const MMRESULT written = services_.waveOutWrite(output_, &block_, sizeof block_);
        written != MMSYSERR_NOERROR) {
        failure = "The output could not play the tone: " + ErrorText(services_, written);
        return {};
    }
    if (!listen(failure)) {
        return {};
    }
    return std::move(recording_);
}

bool ChannelRun::startInput(int64_t& playedAt, std::string& failure) {
    if (const MMRESULT started = services_.waveInStart(input_); started != MMSYSERR_NOERROR) {
        failure = "The input could not start recording: " + ErrorText(services_, started);
        return false;
    }
    // TIME_SAMPLES is only a request: a device may answer in another unit and says so in wType.
    // The other answer is taken as bytes, so 19200 bytes at 4 bytes a frame are frame 4800.
    MMTIME position{};
    position.wType = TIME_SAMPLES;
    services_.waveInGetPosition(input_, &position, sizeof position);
    const int64_t frameBytes = inputFormat_.nBlockAlign;
    // The lead-in is counted at the recording's rate, not the output's, because `playedAt` indexes
    // recorded frames: position 480 at 48000 Hz gives 480 + 12000 = 12480.
    playedAt = (position.wType == TIME_SAMPLES ? position.u.sample : position.u.cb / frameBytes) +
               LeadFrames(layout_.sampleRate);
    return true;
}

bool ChannelRun::listen(std::string& failure) {
    const auto toneLength = std::chrono::milliseconds(1000) + kLeadIn;
    // 1000 ms of tone, 250 ms of lead-in and 3000 ms of grace: 4250 ms for the output to finish.
    Clock::time_point deadline = Clock::now() + toneLength + kDeviceWait;
    const std::size_t listenFrames = static_cast<std::size_t>(layout_.sampleRate) *
                                     static_cast<std::size_t>(kListenAfter.count()) / 1000;
    std::optional<std::size_t> framesAtDone;
    for (;;) {
        // Entered once, when the block first counts as done. A block can also come back because
        // the output broke, so the failure text is read before the end is believed.
        if (!framesAtDone && target_.blocksDone() > 0) {
            if (std::string why = outputFailure(); !why.empty()) {
                failure = "The output failed: " + why;
                return false;
            }
            // The tail is measured in recorded frames, not in time: at 48000 Hz another 33600
            // frames must arrive. The new deadline only bounds the wait for them.
            framesAtDone = frames();
            deadline = Clock::now() + kListenAfter + kDeviceWait;
        }
        if (framesAtDone && frames() >= *framesAtDone + listenFrames) {
            return true;
        }
        // Once the end is noted, the finished block must no longer satisfy the wait; its count
        // stays above zero, and the loop would spin without sleeping.
        const bool waiting = !framesAtDone.has_value();
        const bool moved = target_.waitUntil(deadline, cancel_, [&](int blocks, int buffers) {
            return buffers > collected_ || (waiting && blocks > 0);
        });
        // Leaves without a failure text, which is how the caller tells a cancel from an error.
        if (cancel_.load()) {
            return false;
        }
        if (std::string why = inputFailure(); !why.empty()) {
            failure = "The input failed: " + why;
            return false;
        }
        if (!moved) {
            if (!framesAtDone) {
                failure = "The output did not finish playing the tone in time.";
                return false;
            }
            return true; // the input has given what it could in time
        }
        if (!takeReturnedBuffers(failure)) {
            return false;
        }
    }
}

bool ChannelRun::openInput(std::string& failure) {
    const MMRESULT opened =
        services_.waveInOpen(&input_, settings_.input, &inputFormat_, &target_, 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        input_ = nullptr;
        failure = "The input could not be opened: " + ErrorText(services_, opened);
        return false;
    }
    // One tenth of a second in whole frames, so no frame is split between buffers: 48000 Hz at 4
    // bytes a frame gives 4800 frames, 19200 bytes.
    const std::size_t bytes =
        static_cast<std::size_t>(layout_.sampleRate / kBuffersPerSecond) * inputFormat_.nBlockAlign;
    // The headers point into these vectors and the device holds the headers, so neither container
    // may be resized or reassigned while the input is open.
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

bool ChannelRun::openOutput(const std::vector<int16_t>& tone, std::string& failure) {
    const MMRESULT opened = services_.waveOutOpen(&output_, settings_.output, &outputFormat_,
                                                  &target_, 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        // A null handle tells closeAll that there is nothing to close.
        output_ = nullptr;
        failure = "The output could not be opened: " + ErrorText(services_, opened);
        return false;
    }
    services_.waveOutSetVolume(output_, VolumeWord(settings_.slider));
    services_.waveOutSetStreamName(output_, ToneStreamName(settings_.frequency).c_str());
    // Sizes count samples, two per stereo frame: at 44100 Hz 22050 of silence and 88200 of tone,
    // 220500 bytes in all. The tone buffer has room for MaxSampleFrames frames, so the rate must
    // not exceed that.
    const auto lead = static_cast<std::size_t>(2 * LeadFrames(settings_.sampleRate));
    const auto toneSamples = static_cast<std::size_t>(2 * settings_.sampleRate);
    blockData_.assign(lead + toneSamples, 0);
    std::copy_n(tone.begin(), toneSamples, blockData_.begin() + static_cast<std::ptrdiff_t>(lead));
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

bool ChannelRun::takeReturnedBuffers(std::string& failure) {
    const int returned = target_.buffersReturned();
    for (; collected_ < returned; ++collected_) {
        // `collected_` never wraps while the buffers are reused in a ring: number 23 is buffer 3.
        // This holds only because buffers come back in the order they were added.
        const auto index = static_cast<std::size_t>(collected_ % kBufferCount);
        WAVEHDR& header = headers_[index];
        if ((header.dwFlags & WHDR_DONE) == 0) {
            break;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(buffers_[index].data());
        // Copied before the buffer is queued again, since the device may then overwrite it. A
        // buffer can come back partly filled, so the recorded byte count decides, at two bytes a
        // sample.
        recording_.insert(recording_.end(), samples, samples + header.dwBytesRecorded / 2);
        const MMRESULT added = services_.waveInAddBuffer(input_, &header, sizeof header);
        if (added != MMSYSERR_NOERROR) {
            failure = "The input took no recording buffer: " + ErrorText(services_, added);
            return false;
        }
    }
    return true;
}

std::string ChannelRun::outputFailure() {
    // Zeroed so that the text stays empty, meaning no failure, when nothing is written to it.
    char text[MAXERRORLENGTH] = {};
    services_.waveOutGetBlockFailureA(output_, text, sizeof text);
    return text;
}

std::string ChannelRun::inputFailure() {
    char text[MAXERRORLENGTH] = {};
    services_.waveInGetFailureA(input_, text, sizeof text);
    return text;
}

// Runs in the destructor body, while the sample memory and the headers still exist. Each device is
// reset so it gives its buffers back, waited for, and only then unprepared and closed; a header
// still queued cannot be unprepared.
void ChannelRun::closeAll() {
    if (output_ != nullptr) {
        services_.waveOutReset(output_);
        // Waits on `never_` instead of `cancel_`: a cancelled run still has to get its block back.
        // The deadline keeps a stuck device from blocking the destructor forever.
        target_.waitUntil(Clock::now() + kDeviceWait, never_,
                          [](int done, int) { return done > 0; });
        services_.waveOutUnprepareHeader(output_, &block_, sizeof block_);
        services_.waveOutClose(output_);
    }
    if (input_ != nullptr) {
        // Counts since the input was opened: after 23 collected buffers, 33 have been added, so 33
        // returns are awaited.
        services_.waveInReset(input_);
        // Every buffer still queued comes back: the ones added, less those collected.
        const int queued = kBufferCount + collected_;
        target_.waitUntil(Clock::now() + kDeviceWait, never_,
                          [queued](int, int returned) { return returned >= queued; });
        for (WAVEHDR& header : headers_) {
            services_.waveInUnprepareHeader(input_, &header, sizeof header);
        }
        services_.waveInClose(input_);
    }
}

} // namespace vantor::check
