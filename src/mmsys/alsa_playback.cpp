#include "alsa_playback.h"

#include "volume_gain.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor {
namespace {

// Three periods of 50 ms: the thread and a sound server's client thread wake once per period,
// so this period keeps a looped tone's cost low, while a volume change is heard within the
// 150 ms buffered and a reset drops the buffer at once. (The PulseAudio plugin wants at least
// three periods.)
constexpr unsigned kBufferMicros = 150000;
constexpr unsigned kPeriodMicros = 50000;
// A device that takes no frames for this long is treated as gone.
constexpr int kStallMillis = 2000;
// Recoveries in a row without a frame written before the block is given up.
constexpr int kMaxRecoveries = 8;

MMRESULT MapOpenError(int error) {
    switch (-error) {
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_BADDEVICEID;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case EHOSTDOWN:
    case EIO:
    case EPIPE:
        return MMSYSERR_NODRIVER;
    default:
        return MMSYSERR_ERROR;
    }
}

// A format step refused by the device is a format the device cannot play.
MMRESULT MapFormatError(int error) {
    return error == -EINVAL ? WAVERR_BADFORMAT : MapOpenError(error);
}

struct PcmCloser {
    snd_pcm_t* pcm = nullptr;
    ~PcmCloser() {
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
    }
    snd_pcm_t* release() { return std::exchange(pcm, nullptr); }
};

struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
};

struct SwParams {
    snd_pcm_sw_params_t* params = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&params); }
    ~SwParams() { snd_pcm_sw_params_free(params); }
};

// Sets 16-bit interleaved stereo at exactly `rate`, about 150 ms of buffer in 50 ms periods,
// and start once the buffer is full.
MMRESULT Configure(snd_pcm_t* pcm, unsigned rate, snd_pcm_uframes_t& periodFrames,
                   std::string& alsaError) {
    HwParams hw;
    SwParams sw;
    if (hw.params == nullptr || sw.params == nullptr) {
        return MMSYSERR_NOMEM;
    }
    auto failed = [&](const char* step, int error) {
        alsaError = std::string(step) + ": " + snd_strerror(error);
        return true;
    };
    int err = snd_pcm_hw_params_any(pcm, hw.params);
    if (err < 0 && failed("reading the device's formats", err)) {
        return MapOpenError(err);
    }
    if ((err = snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw.params, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw.params, 2)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, hw.params, rate, 0)) < 0) {
        failed("setting 16-bit stereo at the sample rate", err);
        return WAVERR_BADFORMAT;
    }
    unsigned bufferMicros = kBufferMicros;
    unsigned periodMicros = kPeriodMicros;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw.params, &bufferMicros, nullptr)) <
            0 ||
        (err = snd_pcm_hw_params_set_period_time_near(pcm, hw.params, &periodMicros, nullptr)) <
            0) {
        failed("setting the buffer size", err);
        return MapFormatError(err);
    }
    if ((err = snd_pcm_hw_params(pcm, hw.params)) < 0) {
        failed("applying the format", err);
        return MapFormatError(err);
    }
    snd_pcm_uframes_t bufferFrames = 0;
    if ((err = snd_pcm_hw_params_get_period_size(hw.params, &periodFrames, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_get_buffer_size(hw.params, &bufferFrames)) < 0) {
        failed("reading the buffer size", err);
        return MMSYSERR_ERROR;
    }
    if ((err = snd_pcm_sw_params_current(pcm, sw.params)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm, sw.params, bufferFrames)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(pcm, sw.params, periodFrames)) < 0 ||
        (err = snd_pcm_sw_params(pcm, sw.params)) < 0) {
        failed("setting the start and wake-up thresholds", err);
        return MapOpenError(err);
    }
    return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT PlaybackStream::Open(const Settings& settings, std::unique_ptr<PlaybackStream>& stream,
                              std::string& alsaError) {
    PcmCloser pcm;
    int err =
        snd_pcm_open(&pcm.pcm, settings.pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm.pcm = nullptr;
        alsaError = "opening " + settings.pcmName + ": " + snd_strerror(err);
        return MapOpenError(err);
    }
    snd_pcm_uframes_t periodFrames = 0;
    const MMRESULT configured = Configure(pcm.pcm, settings.rate, periodFrames, alsaError);
    if (configured != MMSYSERR_NOERROR) {
        return configured;
    }
    // The thread waits on these for room in the buffer; without them it could only time out.
    const int count = snd_pcm_poll_descriptors_count(pcm.pcm);
    std::vector<pollfd> pcmFds(static_cast<std::size_t>(std::max(count, 0)));
    const int filled =
        count > 0 ? snd_pcm_poll_descriptors(pcm.pcm, pcmFds.data(), static_cast<unsigned>(count))
                  : count;
    if (filled <= 0) {
        alsaError = std::string("reading the poll descriptors: ") +
                    snd_strerror(filled < 0 ? filled : -EINVAL);
        return MMSYSERR_ERROR;
    }
    pcmFds.resize(static_cast<std::size_t>(filled));
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        alsaError = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
        return MMSYSERR_NOMEM;
    }
    try {
        stream.reset(
            new PlaybackStream(settings, pcm.pcm, periodFrames, wakeFd, std::move(pcmFds)));
    } catch (...) {
        close(wakeFd);
        alsaError = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    pcm.release();
    return MMSYSERR_NOERROR;
}

PlaybackStream::PlaybackStream(const Settings& settings, snd_pcm_t* pcm,
                               snd_pcm_uframes_t periodFrames, int wakeFd,
                               std::vector<pollfd> pcmFds)
    : settings_(settings), pcm_(pcm), periodFrames_(periodFrames), wakeFd_(wakeFd),
      scratch_(periodFrames * 2), pollFds_(std::move(pcmFds)),
      pcmPollCount_(static_cast<unsigned>(pollFds_.size())) {
    pollFds_.push_back(pollfd{wakeFd_, POLLIN, 0});
    thread_ = std::thread([this] { run(); });
}

PlaybackStream::~PlaybackStream() {
    {
        std::lock_guard lock(mutex_);
        exit_ = true;
        silent_ = true;
        stopRequested_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    wake_.notify_all();
    thread_.join();
    snd_pcm_close(pcm_);
    close(wakeFd_);
}

MMRESULT PlaybackStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(mutex_);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PlaybackStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(mutex_);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PlaybackStream::write(WAVEHDR& header) {
    std::lock_guard lock(mutex_);
    if ((header.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    // The last block may still be posting its message; it no longer holds the stream, so the
    // next one may queue behind it.
    if ((header.dwFlags & WHDR_INQUEUE) != 0 || busy_) {
        return WAVERR_STILLPLAYING;
    }
    if (header.dwBufferLength % 4 != 0 || (header.lpData == nullptr && header.dwBufferLength)) {
        return MMSYSERR_INVALPARAM;
    }
    // A header that both begins and ends the loop plays dwLoops times; 0 counts as once.
    const bool looped =
        (header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
    pending_ = Job{&header, header.lpData, header.dwBufferLength / 4,
                   looped ? std::max<std::uint64_t>(header.dwLoops, 1) : 1};
    hasPending_ = true;
    busy_ = true;
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

void PlaybackStream::reset() {
    std::unique_lock lock(mutex_);
    if (busy_) {
        stopRequested_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    // A block that has just ended may still be posting: its message goes out before we return.
    idle_.wait(lock, [this] { return !busy_ && !completing_; });
}

bool PlaybackStream::busy() {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::string PlaybackStream::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void PlaybackStream::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return exit_ || hasPending_; });
            if (exit_) {
                return;
            }
            job = pending_;
            hasPending_ = false;
        }
        const Outcome outcome = playBlock(job);
        if (outcome != Outcome::Played) {
            const int dropped = snd_pcm_drop(pcm_);
            // After a failure, that failure is what the block's error tells.
            if (dropped < 0 && outcome == Outcome::Stopped) {
                fail("dropping the buffered sound", dropped);
            }
        }
        std::unique_lock lock(mutex_);
        const bool post = !silent_;
        lock.unlock();
        finish(job, post);
    }
}

void PlaybackStream::finish(const Job& job, bool post) {
    {
        std::lock_guard lock(mutex_);
        if (post) {
            job.header->dwFlags = (job.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        }
        busy_ = false;
        completing_ = post;
        // A stop request was for this block; the next one, which may be written as soon as the
        // lock is released, starts afresh.
        stopRequested_ = exit_;
        clearWake();
    }
    if (post && settings_.target != nullptr) {
        settings_.target->postMessage(MM_WOM_DONE, settings_.handle, job.header);
    }
    {
        std::lock_guard lock(mutex_);
        completing_ = false;
    }
    idle_.notify_all();
}

void PlaybackStream::clearWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
}

void PlaybackStream::fail(const char* step, long error) {
    std::lock_guard lock(mutex_);
    lastError_ = std::string(step) + ": " + snd_strerror(static_cast<int>(error));
}

bool PlaybackStream::prepareStream() {
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_PREPARED) {
        return true;
    }
    if (state == SND_PCM_STATE_DISCONNECTED) {
        fail("preparing the device", -ENODEV);
        return false;
    }
    const int err = snd_pcm_prepare(pcm_);
    if (err < 0) {
        fail("preparing the device", err);
        return false;
    }
    return true;
}

bool PlaybackStream::recover(long error) {
    const int err = snd_pcm_recover(pcm_, static_cast<int>(error), 1);
    if (err < 0) {
        fail("writing to the device", error);
        return false;
    }
    return true;
}

bool PlaybackStream::startIfPrepared() {
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) {
        return true;
    }
    const int err = snd_pcm_start(pcm_);
    if (err < 0) {
        fail("starting the device", err);
        return false;
    }
    return true;
}

PlaybackStream::Wait PlaybackStream::waitForRoom() {
    for (auto& fd : pollFds_) {
        fd.revents = 0;
    }
    const int ready = poll(pollFds_.data(), pollFds_.size(), kStallMillis);
    if (stopRequested_.load(std::memory_order_acquire)) {
        return Wait::Stop;
    }
    if (ready < 0) {
        if (errno == EINTR) {
            return Wait::Ready;
        }
        fail("waiting for the device", -errno);
        return Wait::Failed;
    }
    if (ready == 0) {
        fail("waiting for the device", -ETIMEDOUT);
        return Wait::Failed;
    }
    unsigned short revents = 0;
    const int err =
        snd_pcm_poll_descriptors_revents(pcm_, pollFds_.data(), pcmPollCount_, &revents);
    if (err < 0) {
        fail("waiting for the device", err);
        return Wait::Failed;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0 &&
        snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
        fail("waiting for the device", -ENODEV);
        return Wait::Failed;
    }
    return Wait::Ready;
}

void PlaybackStream::waitForWake(int timeoutMs) {
    pollfd wake{wakeFd_, POLLIN, 0};
    poll(&wake, 1, timeoutMs);
}

void PlaybackStream::fillScratch(const Job& job, std::uint32_t offset, std::uint32_t frames) {
    const DWORD volume = settings_.volume->load(std::memory_order_relaxed);
    const std::uint16_t left = LeftLevel(volume);
    const std::uint16_t right = RightLevel(volume);
    std::int16_t* out = scratch_.data();
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t run = std::min(frames - done, job.frames - offset);
        const char* source = job.data + static_cast<std::size_t>(offset) * 4;
        std::memcpy(out + static_cast<std::size_t>(done) * 2, source,
                    static_cast<std::size_t>(run) * 4);
        done += run;
        offset = 0;
    }
    if (left == 0xFFFF && right == 0xFFFF) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = ScaleSample(out[2 * i], left);
        out[2 * i + 1] = ScaleSample(out[2 * i + 1], right);
    }
}

PlaybackStream::Outcome PlaybackStream::playBlock(const Job& job) {
    if (!prepareStream()) {
        return Outcome::Failed;
    }
    std::uint64_t remaining = static_cast<std::uint64_t>(job.frames) * job.loops;
    std::uint32_t offset = 0;
    int recoveries = 0;
    while (remaining > 0) {
        if (stopRequested_.load(std::memory_order_acquire)) {
            return Outcome::Stopped;
        }
        const snd_pcm_uframes_t wanted = std::min<std::uint64_t>(periodFrames_, remaining);
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            if (++recoveries > kMaxRecoveries || !recover(avail)) {
                return Outcome::Failed;
            }
            continue;
        }
        if (static_cast<snd_pcm_uframes_t>(avail) < wanted) {
            // Not started yet but no room for a whole chunk: start now rather than wait.
            if (!startIfPrepared()) {
                return Outcome::Failed;
            }
            const Wait wait = waitForRoom();
            if (wait != Wait::Ready) {
                return wait == Wait::Stop ? Outcome::Stopped : Outcome::Failed;
            }
            continue;
        }
        const auto frames = static_cast<std::uint32_t>(wanted);
        fillScratch(job, offset, frames);
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, scratch_.data(), frames);
        if (written == -EAGAIN) {
            continue;
        }
        if (written < 0) {
            if (++recoveries > kMaxRecoveries || !recover(written)) {
                return Outcome::Failed;
            }
            continue;
        }
        recoveries = 0;
        const auto count = static_cast<std::uint32_t>(written);
        offset = (offset + count) % job.frames;
        remaining -= count;
        framesWritten_.fetch_add(count, std::memory_order_release);
    }
    return playOut();
}

// Lets the frames still buffered play, then drains so that the last of them reach the device.
PlaybackStream::Outcome PlaybackStream::playOut() {
    if (!startIfPrepared()) {
        return Outcome::Failed;
    }
    int stalledMillis = 0;
    snd_pcm_sframes_t lastDelay = -1;
    for (;;) {
        if (stopRequested_.load(std::memory_order_acquire)) {
            return Outcome::Stopped;
        }
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP) {
            return Outcome::Played; // everything written has been played
        }
        if (state == SND_PCM_STATE_DISCONNECTED) {
            fail("playing out", -ENODEV);
            return Outcome::Failed;
        }
        snd_pcm_sframes_t delay = 0;
        const int err = snd_pcm_delay(pcm_, &delay);
        if (err == -EPIPE) {
            return Outcome::Played;
        }
        if (err < 0) {
            fail("playing out", err);
            return Outcome::Failed;
        }
        if (delay <= 0) {
            break;
        }
        stalledMillis = delay == lastDelay ? stalledMillis : 0;
        if (stalledMillis > kStallMillis) {
            fail("playing out", -ETIMEDOUT);
            return Outcome::Failed;
        }
        lastDelay = delay;
        const int waitMillis = static_cast<int>(
            std::clamp<long>(delay * 1000L / static_cast<long>(settings_.rate), 1, 20));
        waitForWake(waitMillis);
        stalledMillis += waitMillis;
    }
    // Nothing is left in the buffer, so a blocking drain returns at once and flushes any
    // plugin (a file PCM writes its last period here).
    int err = snd_pcm_nonblock(pcm_, 0);
    if (err >= 0) {
        err = snd_pcm_drain(pcm_);
        const int back = snd_pcm_nonblock(pcm_, 1);
        if (back < 0) {
            fail("returning to non-blocking mode", back);
        }
    }
    if (err < 0 && err != -EPIPE) {
        fail("draining", err);
        return Outcome::Failed;
    }
    return Outcome::Played;
}

} // namespace vantor
