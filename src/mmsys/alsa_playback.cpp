#include "alsa_playback.h"

#include "volume_gain.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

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
// The shortest sleep after a wake-up that brought no room: a device whose descriptor stays
// ready without room (or that answers a write with EAGAIN) costs at most this many wake-ups.
constexpr int kMinPauseMillis = 5;
// While a suspended device is not yet back, how often it is asked to resume.
constexpr int kResumeRetryMillis = 100;
// While a drain runs in the background, how often its end is checked.
constexpr int kDrainCheckMillis = 10;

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
                   snd_pcm_uframes_t& bufferFrames, std::string& alsaError) {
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

// What ended a block early, as the user is told it.
std::string PlainFailure(int error) {
    switch (-error) {
    case ENODEV:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNREFUSED:
    case ESHUTDOWN:
    case EBADFD:
    case EHOSTDOWN:
    case EPIPE:
        return "The audio device went away or its sound server stopped.";
    case ETIMEDOUT:
        return "The audio device stopped taking sound.";
    case ESTRPIPE:
        return "The audio device was suspended and could not be resumed.";
    default:
        return "The audio device or its sound server reported an error.";
    }
}

} // namespace

// Everything the playback thread uses, shared between the thread and the PlaybackStream: a
// thread left inside a plugin call that never returns still owns what it touches.
struct PlaybackStream::Engine {
    struct Job {
        std::uint64_t serial = 0;
        WAVEHDR* header = nullptr;
        const char* data = nullptr;
        std::uint32_t frames = 0;
        std::uint64_t loops = 1;
    };
    enum class Outcome { Played, Stopped, Failed };
    enum class Wait { Room, Again, Stop, Recover, Failed };

    Engine(const Settings& s, int wake) : settings(s), wakeFd(wake) {}
    ~Engine() {
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
        close(wakeFd);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void main();
    MMRESULT openDevice(std::string& alsaError);
    void run();
    Outcome playBlock(const Job& job);
    Outcome drain(const Job& job);
    bool stopped(const Job& job) const {
        return job.serial <= stopThrough.load(std::memory_order_acquire);
    }
    bool prepareStream();
    bool recoverFrom(const Job& job, long error, int& recoveries);
    bool resume(const Job& job);
    bool startIfPrepared();
    Wait waitForRoom(const Job& job, snd_pcm_uframes_t missing, long& error);
    bool pause(const Job& job, snd_pcm_uframes_t frames, int maxMillis);
    bool fillScratch(const Job& job, std::uint32_t offset, std::uint32_t frames);
    void finish(const Job& job, Outcome outcome);
    void fail(const char* step, long error);
    void wake();
    void clearWake();
    // Marks the block done and lets it go; true when the caller is to post its message.
    bool claim(const Job& job, Outcome outcome);
    int millisFor(snd_pcm_uframes_t frames) const {
        return static_cast<int>(static_cast<long long>(frames) * 1000 / settings.rate);
    }

    const Settings settings;
    const int wakeFd;
    // Set by the thread as it opens the device, before it reports the open; then the thread's.
    snd_pcm_t* pcm = nullptr; // closed by the thread as it ends
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    std::vector<std::int16_t> scratch;
    std::vector<pollfd> pollFds; // the PCM's, then the wake-up descriptor
    unsigned pcmPollCount = 0;

    std::mutex mutex;
    std::condition_variable wakeThread;
    std::condition_variable idle;
    Job pending;
    Job active; // the block in play; serial 0 when none
    bool hasPending = false;
    bool completing = false; // while the thread posts the done message
    bool exit = false;
    bool silent = false; // closing: no header update, no message
    bool exited = false; // the thread is done with the PCM
    bool opened = false; // the thread's open has returned, with openResult
    MMRESULT openResult = MMSYSERR_NOERROR;
    bool unanswered = false; // a reset gave up waiting; cleared when the thread comes back
    std::uint64_t nextSerial = 1;
    int failureError = 0;        // the first failure of the block in play
    std::uint64_t threadJob = 0; // the block the thread works on
    std::string lastError;
    std::string blockFailure;
    std::atomic<std::uint64_t> stopThrough{0}; // blocks up to this serial are to stop
    std::atomic<std::uint64_t> framesWritten{0};
};

// Runs on the playback thread: a sound server that does not answer holds the thread, not the
// caller. On success the PCM and its poll descriptors are the engine's.
MMRESULT PlaybackStream::Engine::openDevice(std::string& alsaError) {
    PcmCloser device;
    int err = snd_pcm_open(&device.pcm, settings.pcmName.c_str(), SND_PCM_STREAM_PLAYBACK,
                           SND_PCM_NONBLOCK);
    if (err < 0) {
        device.pcm = nullptr;
        alsaError = "opening " + settings.pcmName + ": " + snd_strerror(err);
        return MapOpenError(err);
    }
    const MMRESULT configured =
        Configure(device.pcm, settings.rate, periodFrames, bufferFrames, alsaError);
    if (configured != MMSYSERR_NOERROR) {
        return configured;
    }
    // The thread waits on these for room in the buffer; without them it could only time out.
    const int count = snd_pcm_poll_descriptors_count(device.pcm);
    std::vector<pollfd> pcmFds(static_cast<std::size_t>(std::max(count, 0)));
    const int filled = count > 0 ? snd_pcm_poll_descriptors(device.pcm, pcmFds.data(),
                                                            static_cast<unsigned>(count))
                                 : count;
    if (filled <= 0) {
        alsaError = std::string("reading the poll descriptors: ") +
                    snd_strerror(filled < 0 ? filled : -EINVAL);
        return MMSYSERR_ERROR;
    }
    pcmFds.resize(static_cast<std::size_t>(filled));
    pcmPollCount = static_cast<unsigned>(filled);
    pollFds = std::move(pcmFds);
    pollFds.push_back(pollfd{wakeFd, POLLIN, 0});
    scratch.resize(periodFrames * 2);
    pcm = device.release();
    return MMSYSERR_NOERROR;
}

void PlaybackStream::Engine::main() {
    std::string alsaError;
    MMRESULT result = MMSYSERR_NOMEM;
    try {
        result = openDevice(alsaError);
    } catch (const std::bad_alloc&) {
        alsaError = "setting up the playback thread failed";
    }
    {
        std::lock_guard lock(mutex);
        opened = true;
        openResult = result;
        lastError = alsaError;
    }
    idle.notify_all();
    if (result == MMSYSERR_NOERROR) {
        run(); // leaves at once, closing the PCM, if the caller stopped waiting for the open
        return;
    }
    std::lock_guard lock(mutex);
    exited = true;
    idle.notify_all();
}

MMRESULT PlaybackStream::Open(const Settings& settings, std::unique_ptr<PlaybackStream>& stream,
                              std::string& alsaError) {
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        alsaError = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
        return MMSYSERR_NOMEM;
    }
    std::unique_ptr<PlaybackStream> started;
    try {
        started.reset(new PlaybackStream(std::make_shared<Engine>(settings, wakeFd)));
    } catch (...) {
        close(wakeFd);
        alsaError = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    Engine& e = *started->engine_;
    std::unique_lock lock(e.mutex);
    if (!e.idle.wait_for(lock, kOpenWait, [&] { return e.opened; })) {
        lock.unlock();
        alsaError = "opening " + settings.pcmName + ": no answer within " +
                    std::to_string(kOpenWait.count()) + " ms";
        started->giveUp(); // the thread closes the PCM if the open ever returns
        return MMSYSERR_NODRIVER;
    }
    const MMRESULT result = e.openResult;
    if (result != MMSYSERR_NOERROR) {
        alsaError = e.lastError;
        e.lastError.clear();
        return result; // the thread has ended; `started` joins it
    }
    lock.unlock();
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

PlaybackStream::PlaybackStream(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {
    thread_ = std::thread([engine = engine_] { engine->main(); });
}

void PlaybackStream::giveUp() {
    beginClose();
    closeDeadline_ = std::chrono::steady_clock::now();
}

void PlaybackStream::beginClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    Engine& e = *engine_;
    {
        std::lock_guard lock(e.mutex);
        // A thread that a reset already found held in the plugin is not waited for again:
        // Stop and the close that follows it cost one wait between them.
        closeDeadline_ = std::chrono::steady_clock::now() +
                         (e.unanswered ? std::chrono::milliseconds(0) : kAnswerWait);
        e.exit = true;
        e.silent = true;
        e.hasPending = false;
        e.stopThrough.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_release);
    }
    e.wake();
    e.wakeThread.notify_all();
}

PlaybackStream::~PlaybackStream() {
    beginClose();
    Engine& e = *engine_;
    std::unique_lock lock(e.mutex);
    // A message being posted goes out first: posting never waits for the device.
    e.idle.wait(lock, [&] { return !e.completing; });
    const bool done = e.idle.wait_until(lock, closeDeadline_, [&] { return e.exited; });
    lock.unlock();
    if (done) {
        thread_.join();
    } else {
        thread_.detach(); // stuck in the plugin; it closes the PCM if that call ever returns
    }
}

MMRESULT PlaybackStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(engine_->mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PlaybackStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(engine_->mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PlaybackStream::write(WAVEHDR& header) {
    Engine& e = *engine_;
    std::lock_guard lock(e.mutex);
    if ((header.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    // The last block may still be posting its message; it no longer holds the stream, so the
    // next one may queue behind it.
    if ((header.dwFlags & WHDR_INQUEUE) != 0 || e.active.serial != 0) {
        return WAVERR_STILLPLAYING;
    }
    if (header.dwBufferLength % 4 != 0 || (header.lpData == nullptr && header.dwBufferLength)) {
        return MMSYSERR_INVALPARAM;
    }
    // A header that both begins and ends the loop plays dwLoops times; 0 counts as once.
    const bool looped =
        (header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
    e.pending = Engine::Job{e.nextSerial++, &header, header.lpData, header.dwBufferLength / 4,
                            looped ? std::max<std::uint64_t>(header.dwLoops, 1) : 1};
    e.active = e.pending;
    e.hasPending = true;
    e.failureError = 0;
    e.blockFailure.clear();
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    e.wakeThread.notify_all();
    return MMSYSERR_NOERROR;
}

void PlaybackStream::reset() {
    Engine& e = *engine_;
    std::unique_lock lock(e.mutex);
    const Engine::Job job = e.active;
    if (job.serial != 0) {
        e.stopThrough.store(job.serial, std::memory_order_release);
        e.wake();
    }
    // A block that has just ended may still be posting: its message goes out before we return.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    if (e.idle.wait_until(lock, deadline, [&] { return e.active.serial == 0 && !e.completing; })) {
        return;
    }
    e.unanswered = true;
    if (e.active.serial == job.serial && job.serial != 0 &&
        e.claim(job, Engine::Outcome::Stopped)) {
        // The thread is held inside the plugin (a sound server that does not answer): the
        // block ends here, and the thread lets it be when it comes back.
        if (job.serial == e.pending.serial) {
            e.hasPending = false;
        }
        lock.unlock();
        if (e.settings.target != nullptr) {
            e.settings.target->postMessage(MM_WOM_DONE, e.settings.handle, job.header);
        }
        return;
    }
    e.idle.wait(lock, [&] { return !e.completing; });
}

bool PlaybackStream::busy() {
    std::lock_guard lock(engine_->mutex);
    return engine_->active.serial != 0;
}

std::uint64_t PlaybackStream::framesWritten() const {
    return engine_->framesWritten.load(std::memory_order_acquire);
}

std::string PlaybackStream::lastError() {
    std::lock_guard lock(engine_->mutex);
    return engine_->lastError;
}

std::string PlaybackStream::blockFailure() {
    std::lock_guard lock(engine_->mutex);
    return engine_->blockFailure;
}

void PlaybackStream::Engine::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wakeThread.wait(lock, [this] { return exit || hasPending; });
            if (exit) {
                break;
            }
            job = pending;
            hasPending = false;
            threadJob = job.serial;
        }
        const Outcome outcome = playBlock(job);
        if (outcome == Outcome::Failed) {
            // The block is told to have ended before the drop, which a sound server that has
            // stopped answering holds for as long as its client library waits.
            finish(job, outcome);
            snd_pcm_drop(pcm); // after a failure, that failure is what the block's error tells
            continue;
        }
        if (outcome == Outcome::Stopped) {
            const int dropped = snd_pcm_drop(pcm);
            if (dropped < 0) {
                fail("dropping the buffered sound", dropped);
            }
        }
        finish(job, outcome);
    }
    snd_pcm_close(pcm); // may wait on a sound server; nobody waits for it past kAnswerWait
    std::lock_guard lock(mutex);
    pcm = nullptr;
    exited = true;
    idle.notify_all();
}

bool PlaybackStream::Engine::claim(const Job& job, Outcome outcome) {
    if (active.serial != job.serial || job.serial == 0) {
        return false; // already let go (reset did not wait for a stuck device)
    }
    active = Job{};
    blockFailure = outcome == Outcome::Failed ? PlainFailure(failureError) + " (" + lastError + ")"
                                              : std::string();
    if (silent) {
        return false;
    }
    job.header->dwFlags = (job.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    return true;
}

void PlaybackStream::Engine::finish(const Job& job, Outcome outcome) {
    bool post = false;
    {
        std::lock_guard lock(mutex);
        post = claim(job, outcome);
        completing = post;
        unanswered = false;
        clearWake();
    }
    if (post && settings.target != nullptr) {
        settings.target->postMessage(MM_WOM_DONE, settings.handle, job.header);
    }
    {
        std::lock_guard lock(mutex);
        completing = false;
    }
    idle.notify_all();
}

void PlaybackStream::Engine::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

void PlaybackStream::Engine::clearWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wakeFd, &count, sizeof count);
}

void PlaybackStream::Engine::fail(const char* step, long error) {
    std::lock_guard lock(mutex);
    lastError = std::string(step) + ": " + snd_strerror(static_cast<int>(error));
    // A thread coming back late from a block that was let go must not blame the next one.
    if (failureError == 0 && active.serial == threadJob) {
        failureError = static_cast<int>(error);
    }
}

bool PlaybackStream::Engine::prepareStream() {
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_PREPARED) {
        return true;
    }
    if (state == SND_PCM_STATE_DISCONNECTED) {
        fail("preparing the device", -ENODEV);
        return false;
    }
    const int err = snd_pcm_prepare(pcm);
    if (err < 0) {
        fail("preparing the device", err);
        return false;
    }
    return true;
}

// An underrun re-prepares the device, a suspend resumes it (or re-prepares it when it cannot
// resume); a device that is gone, or one that keeps failing, ends the block.
bool PlaybackStream::Engine::recoverFrom(const Job& job, long error, int& recoveries) {
    if (error == -ENODEV || snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) {
        fail("writing to the device", -ENODEV);
        return false;
    }
    if (++recoveries > kMaxRecoveries) {
        fail("writing to the device", error);
        return false;
    }
    if (error == -ESTRPIPE) {
        return resume(job);
    }
    const int err = snd_pcm_recover(pcm, static_cast<int>(error), 1);
    if (err < 0) {
        fail("writing to the device", error);
        return false;
    }
    return true;
}

// What snd_pcm_recover does for a suspended device, but its waits for the device to come back
// end at a stop, and after the stall time. True also on a stop, which the caller sees next.
bool PlaybackStream::Engine::resume(const Job& job) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallMillis);
    int err = snd_pcm_resume(pcm);
    while (err == -EAGAIN) {
        if (std::chrono::steady_clock::now() > deadline) {
            fail("resuming the device", -ESTRPIPE);
            return false;
        }
        if (!pause(job, bufferFrames, kResumeRetryMillis)) {
            return true;
        }
        err = snd_pcm_resume(pcm);
    }
    if (err < 0 && (err = snd_pcm_prepare(pcm)) < 0) {
        fail("writing to the device", err);
        return false;
    }
    return true;
}

bool PlaybackStream::Engine::startIfPrepared() {
    if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) {
        return true;
    }
    const int err = snd_pcm_start(pcm);
    if (err < 0) {
        fail("starting the device", err);
        return false;
    }
    return true;
}

// Sleeps as long as `frames` take to play (within bounds), or until a stop. False on a stop.
bool PlaybackStream::Engine::pause(const Job& job, snd_pcm_uframes_t frames, int maxMillis) {
    const int millis =
        std::clamp(millisFor(frames), kMinPauseMillis, std::max(maxMillis, kMinPauseMillis));
    pollfd wakeUp{wakeFd, POLLIN, 0};
    poll(&wakeUp, 1, millis);
    return !stopped(job);
}

// Sleeps in poll until ALSA reports room, an error state or a stop. It never returns at once
// twice in a row without having slept: a wake-up without room is followed by a pause.
PlaybackStream::Engine::Wait
PlaybackStream::Engine::waitForRoom(const Job& job, snd_pcm_uframes_t missing, long& error) {
    for (auto& fd : pollFds) {
        fd.revents = 0;
    }
    const int ready = poll(pollFds.data(), pollFds.size(), kStallMillis);
    if (stopped(job)) {
        return Wait::Stop;
    }
    if (ready < 0) {
        if (errno == EINTR) {
            return Wait::Again;
        }
        fail("waiting for the device", -errno);
        return Wait::Failed;
    }
    if (ready == 0) {
        fail("waiting for the device", -ETIMEDOUT);
        return Wait::Failed;
    }
    if (pollFds.back().revents != 0) {
        clearWake(); // left from a block that has ended
    }
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(pcm, pollFds.data(), pcmPollCount, &revents);
    if (err < 0) {
        fail("waiting for the device", err);
        return Wait::Failed;
    }
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        switch (snd_pcm_state(pcm)) {
        case SND_PCM_STATE_XRUN:
            error = -EPIPE;
            return Wait::Recover;
        case SND_PCM_STATE_SUSPENDED:
            error = -ESTRPIPE;
            return Wait::Recover;
        case SND_PCM_STATE_DISCONNECTED:
            fail("waiting for the device", -ENODEV);
            return Wait::Failed;
        default:
            break; // nothing to recover from: treat it as a wake-up without room
        }
    }
    if ((revents & POLLOUT) != 0) {
        return Wait::Room;
    }
    return pause(job, missing, millisFor(periodFrames)) ? Wait::Again : Wait::Stop;
}

bool PlaybackStream::Engine::fillScratch(const Job& job, std::uint32_t offset,
                                         std::uint32_t frames) {
    const DWORD volume = settings.volume->load(std::memory_order_relaxed);
    const std::uint16_t left = LeftLevel(volume);
    const std::uint16_t right = RightLevel(volume);
    std::int16_t* out = scratch.data();
    {
        // The block belongs to the caller only while it is in play here.
        std::lock_guard lock(mutex);
        if (active.serial != job.serial || silent) {
            return false;
        }
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t run = std::min(frames - done, job.frames - offset);
            const char* source = job.data + static_cast<std::size_t>(offset) * 4;
            std::memcpy(out + static_cast<std::size_t>(done) * 2, source,
                        static_cast<std::size_t>(run) * 4);
            done += run;
            offset = 0;
        }
    }
    if (left == 0xFFFF && right == 0xFFFF) {
        return true;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = ScaleSample(out[2 * i], left);
        out[2 * i + 1] = ScaleSample(out[2 * i + 1], right);
    }
    return true;
}

PlaybackStream::Engine::Outcome PlaybackStream::Engine::playBlock(const Job& job) {
    if (!prepareStream()) {
        return Outcome::Failed;
    }
    std::uint64_t remaining = static_cast<std::uint64_t>(job.frames) * job.loops;
    std::uint32_t offset = 0;
    int recoveries = 0;
    bool roomPromised = false; // the last wait reported room
    // A device may free room in steps (a PipeWire graph cycle) while its descriptor stays ready:
    // a pause shorter than a step only wakes the thread to find nothing new. The last step seen
    // across a wait sets the shortest pause.
    snd_pcm_sframes_t availBeforeWait = -1;
    snd_pcm_uframes_t roomStep = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (remaining > 0) {
        if (stopped(job)) {
            return Outcome::Stopped;
        }
        if (std::chrono::steady_clock::now() - lastProgress >
            std::chrono::milliseconds(kStallMillis)) {
            fail("writing to the device", -ETIMEDOUT);
            return Outcome::Failed;
        }
        const snd_pcm_uframes_t wanted = std::min<std::uint64_t>(periodFrames, remaining);
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
            if (!recoverFrom(job, avail, recoveries)) {
                return Outcome::Failed;
            }
            continue;
        }
        if (availBeforeWait >= 0 && avail > availBeforeWait) {
            roomStep = static_cast<snd_pcm_uframes_t>(avail - availBeforeWait);
        }
        availBeforeWait = -1;
        if (static_cast<snd_pcm_uframes_t>(avail) < wanted) {
            // Not started yet but no room for a whole chunk: start now rather than wait.
            if (!startIfPrepared()) {
                return Outcome::Failed;
            }
            const snd_pcm_uframes_t missing =
                std::max(wanted - static_cast<snd_pcm_uframes_t>(avail), roomStep);
            availBeforeWait = avail;
            if (roomPromised) {
                // Room was reported but is not there: sleep rather than ask again at once.
                roomPromised = false;
                if (!pause(job, missing, millisFor(periodFrames))) {
                    return Outcome::Stopped;
                }
                continue;
            }
            long error = 0;
            switch (waitForRoom(job, missing, error)) {
            case Wait::Room:
                roomPromised = true;
                break;
            case Wait::Again:
                break;
            case Wait::Stop:
                return Outcome::Stopped;
            case Wait::Recover:
                if (!recoverFrom(job, error, recoveries)) {
                    return Outcome::Failed;
                }
                break;
            case Wait::Failed:
                return Outcome::Failed;
            }
            continue;
        }
        roomPromised = false;
        const auto frames = static_cast<std::uint32_t>(wanted);
        if (!fillScratch(job, offset, frames)) {
            return Outcome::Stopped;
        }
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, scratch.data(), frames);
        if (written == -EAGAIN) {
            if (!pause(job, wanted, millisFor(periodFrames))) {
                return Outcome::Stopped;
            }
            continue;
        }
        if (written < 0) {
            if (!recoverFrom(job, written, recoveries)) {
                return Outcome::Failed;
            }
            continue;
        }
        recoveries = 0;
        lastProgress = std::chrono::steady_clock::now();
        const auto count = static_cast<std::uint32_t>(written);
        offset = (offset + count) % job.frames;
        remaining -= count;
        framesWritten.fetch_add(count, std::memory_order_release);
    }
    return drain(job);
}

// Every frame is written: let the buffer play down to about one period while a stop can still
// cut it, then drain, so that the last frames are played in full and the device does not run
// dry (a sound server fills a dry stream with silence).
PlaybackStream::Engine::Outcome PlaybackStream::Engine::drain(const Job& job) {
    if (!startIfPrepared()) {
        return Outcome::Failed;
    }
    // Sleep for as long as the buffer holds more than a period. The time is taken once from
    // ALSA's free space: a sound server's plugin may report its position late (pipewire-pulse
    // does), and its delay also counts the server's own latency.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail == -EPIPE) {
        return Outcome::Played; // ran dry: everything written has been played
    }
    if (avail < 0) {
        fail("playing out", avail);
        return Outcome::Failed;
    }
    const snd_pcm_uframes_t buffered =
        bufferFrames - std::min(bufferFrames, static_cast<snd_pcm_uframes_t>(avail));
    if (buffered > periodFrames) {
        pollfd wakeUp{wakeFd, POLLIN, 0};
        poll(&wakeUp, 1, millisFor(buffered - periodFrames));
        if (stopped(job)) {
            return Outcome::Stopped;
        }
    }
    // Some plugins drain in the background in non-blocking mode (-EAGAIN), others only return
    // once the device has played the rest: about one period.
    int err = snd_pcm_drain(pcm);
    if (err == 0 || err == -EPIPE) {
        return Outcome::Played;
    }
    if (err != -EAGAIN) {
        fail("draining", err);
        return Outcome::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(millisFor(bufferFrames) + kStallMillis);
    for (;;) {
        pollfd wakeUp{wakeFd, POLLIN, 0};
        poll(&wakeUp, 1, kDrainCheckMillis);
        if (stopped(job)) {
            return Outcome::Stopped;
        }
        snd_pcm_avail_update(pcm); // lets the device's position, and so the drain, move on
        switch (snd_pcm_state(pcm)) {
        case SND_PCM_STATE_DRAINING:
            break;
        case SND_PCM_STATE_DISCONNECTED:
            fail("draining", -ENODEV);
            return Outcome::Failed;
        case SND_PCM_STATE_SUSPENDED:
            fail("draining", -ESTRPIPE);
            return Outcome::Failed;
        default:
            return Outcome::Played;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            fail("draining", -ETIMEDOUT);
            return Outcome::Failed;
        }
    }
}

} // namespace vantor
