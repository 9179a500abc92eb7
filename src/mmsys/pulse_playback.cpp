#include "pulse_playback.h"

#include "block_source.h"
#include "playback_failure.h"
#include "pulse_client.h"
#include "stream_name.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace vantor {
namespace {

using Clock = std::chrono::steady_clock;

// The server keeps about 500 ms of the block queued and asks for more each time 250 ms have
// played, so the thread wakes about 4 times a second (with 250/125 ms, looping cost half as
// much again) and a busy machine has half a second to answer. A volume change does not wait
// for the queue to play out: the queued part from a little past the server's read index on is
// written again at the new level, at its absolute index, so the tone keeps its phase (both
// servers honour this; see bench/pulse_replace). It is heard within about 40 ms.
constexpr unsigned kQueueMillis = 500;
constexpr unsigned kRequestMillis = 250;
// How far past the read index of a fresh timing update the rewrite starts: the server reads on
// while the rewrite travels to it (pipewire-pulse takes about a graph cycle).
constexpr unsigned kRewriteMarginMillis = 30;
// A server that takes no frames for this long while a block plays is treated as gone.
constexpr auto kStallTime = std::chrono::milliseconds(2000);
// While a block is in play, how often the thread looks for a stall.
constexpr int kStallCheckMicros = 500000;

// The texts the user is told are those of a card that goes away or stops taking sound.
const std::string kGoneText = PlainFailure(-ENODEV);
const std::string kStalledText = PlainFailure(-ETIMEDOUT);

MMRESULT MapOpenError(int code) {
    switch (code) {
    case PA_ERR_NOENTITY:
        return MMSYSERR_BADDEVICEID;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
    case PA_ERR_NOTSUPPORTED:
        return MMSYSERR_NODRIVER;
    case PA_ERR_BUSY:
        return MMSYSERR_ALLOCATED;
    case PA_ERR_NOTIMPLEMENTED:
    case PA_ERR_INVALID:
        return WAVERR_BADFORMAT;
    default:
        return MMSYSERR_ERROR;
    }
}

} // namespace

struct PulseStream::Engine {
    struct Job {
        std::uint64_t serial = 0;
        WAVEHDR* header = nullptr;
        const char* data = nullptr;
        std::uint32_t frames = 0;
        std::uint64_t loops = 1;
    };
    enum class Outcome { Played, Stopped, Failed };
    enum class OpenState { Opening, Open, Failed };

    explicit Engine(const Settings& s)
        : settings(s), scratch(s.rate / 2 * 2), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Engine() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void run();
    bool openStream(PulseConnection& connection);
    void serve();
    void startJob(const Job& job);
    void nameStream();
    void fill();
    void stop();
    void finish(Outcome outcome);
    void failBlock(const std::string& plain, const std::string& detail);
    bool claim(const Job& job, Outcome outcome);
    void wake();
    bool stopped(const Job& job) const {
        return job.serial <= stopThrough.load(std::memory_order_acquire);
    }

    static void OnStreamState(pa_stream* s, void* userdata);
    static void OnWritable(pa_stream* s, std::size_t bytes, void* userdata);
    static void OnDrained(pa_stream* s, int success, void* userdata);
    static void OnTiming(pa_stream* s, int success, void* userdata);
    void rewriteQueued();
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*);

    const Settings settings;
    std::vector<std::int16_t> scratch;
    // The caller's wake-up: a descriptor in the thread's loop, which stays ready until the
    // thread has read it, so no wake-up is lost between two polls.
    const int wakeFd;

    // The thread's own, touched by it alone.
    pa_stream* stream = nullptr;
    pa_context* context = nullptr;
    pa_operation* drainOperation = nullptr;
    pa_operation* timingOperation = nullptr;
    DWORD writtenVolume = 0xFFFFFFFF;  // the level of what has been written
    std::uint64_t jobWritten = 0;      // frames of the block written so far
    Job current;                       // the block the thread plays; serial 0 when none
    BlockSource source{nullptr, 1, 0}; // its frames still to write
    Clock::time_point lastProgress;
    std::string streamName = kPulseStreamName;
    bool streamLost = false;

    // Shared with the caller, under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    OpenState openState = OpenState::Opening;
    int openError = 0;
    Job pending;
    Job active;
    bool hasPending = false;
    bool completing = false;
    bool exit = false;
    bool silent = false;
    bool exited = false;
    std::uint64_t nextSerial = 1;
    std::string lastError;
    std::string failure;      // what ended the block in play, once it has
    std::string blockFailure; // of the last completed block
    std::atomic<std::uint64_t> stopThrough{0};
    std::atomic<std::uint64_t> framesWritten{0};
};

void PulseStream::Engine::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

void PulseStream::Engine::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                                 void*) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
}

void PulseStream::Engine::OnStreamState(pa_stream* s, void* userdata) {
    auto& e = *static_cast<Engine*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        e.streamLost = true;
    }
}

void PulseStream::Engine::OnWritable(pa_stream*, std::size_t, void* userdata) {
    static_cast<Engine*>(userdata)->fill();
}

void PulseStream::Engine::OnDrained(pa_stream*, int success, void* userdata) {
    auto& e = *static_cast<Engine*>(userdata);
    if (e.drainOperation != nullptr) {
        pa_operation_unref(e.drainOperation);
        e.drainOperation = nullptr;
    }
    if (e.current.serial == 0) {
        return;
    }
    if (success != 0) {
        e.finish(Outcome::Played);
    } else {
        e.failBlock(kGoneText,
                    std::string("draining: ") + pa_strerror(pa_context_errno(e.context)));
    }
}

void PulseStream::Engine::OnTiming(pa_stream*, int success, void* userdata) {
    auto& e = *static_cast<Engine*>(userdata);
    if (e.timingOperation != nullptr) {
        pa_operation_unref(e.timingOperation);
        e.timingOperation = nullptr;
    }
    if (success != 0 && e.current.serial != 0 && !e.stopped(e.current) && !e.streamLost) {
        e.rewriteQueued();
    }
}

// Writes the queued frames from a margin past the read index on again at the present level.
// Without a usable timing update the queued frames keep their level and play out.
void PulseStream::Engine::rewriteQueued() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt) {
        return;
    }
    const std::int64_t margin =
        static_cast<std::int64_t>(settings.rate) * 4 * kRewriteMarginMillis / 1000;
    const std::int64_t end = timing->write_index;
    const std::int64_t from = std::max<std::int64_t>(timing->read_index + margin, 0) / 4 * 4;
    if (from >= end || (end - from) % 4 != 0) {
        return;
    }
    const auto frames = static_cast<std::uint64_t>(
        std::min<std::int64_t>((end - from) / 4, static_cast<std::int64_t>(jobWritten)));
    // The block's frames from the position that stands at `from`.
    BlockSource again(current.data, std::max<std::uint32_t>(current.frames, 1), current.loops);
    for (std::uint64_t skip = jobWritten - frames; skip > 0;) {
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(skip, std::numeric_limits<std::uint32_t>::max()));
        again.advance(step);
        skip -= step;
    }
    const DWORD volume = settings.volume->load(std::memory_order_relaxed);
    std::int64_t offset = end - static_cast<std::int64_t>(frames) * 4;
    pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
    for (std::uint64_t done = 0; done < frames;) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, scratch.size() / 2));
        {
            std::lock_guard lock(mutex);
            if (active.serial != current.serial || silent) {
                return;
            }
            again.copyTo(scratch.data(), count);
        }
        ApplyVolume(scratch.data(), count, volume);
        if (pa_stream_write(stream, scratch.data(), static_cast<std::size_t>(count) * 4, nullptr,
                            offset, seek) < 0) {
            failBlock(kGoneText,
                      std::string("rewriting: ") + pa_strerror(pa_context_errno(context)));
            return;
        }
        again.advance(count);
        done += count;
        offset = 0;
        seek = PA_SEEK_RELATIVE; // the write index now follows the rewritten frames
    }
    writtenVolume = volume;
}

bool PulseStream::Engine::openStream(PulseConnection& connection) {
    const auto deadline = Clock::now() + kOpenWait;
    if (!connection.connect(deadline)) {
        lastError = connection.error();
        openError = connection.failed() ? pa_context_errno(connection.context()) : PA_ERR_TIMEOUT;
        return false;
    }
    context = connection.context();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, settings.rate, 2};
    PulseProperties properties;
    SetStreamProperties(properties.get());
    stream =
        pa_stream_new_with_proplist(context, kPulseStreamName, &spec, nullptr, properties.get());
    if (stream == nullptr) {
        connection.setError("creating the stream");
        lastError = connection.error();
        openError = pa_context_errno(context);
        return false;
    }
    pa_stream_set_state_callback(stream, &OnStreamState, this);
    pa_stream_set_write_callback(stream, &OnWritable, this);
    const std::uint32_t bytesPerMilli = settings.rate * 4 / 1000;
    pa_buffer_attr attributes{};
    attributes.maxlength = std::numeric_limits<std::uint32_t>::max();
    attributes.tlength = kQueueMillis * bytesPerMilli;
    attributes.prebuf = std::numeric_limits<std::uint32_t>::max();
    attributes.minreq = kRequestMillis * bytesPerMilli;
    attributes.fragsize = std::numeric_limits<std::uint32_t>::max();
    // A chosen sink is kept: if it goes, the tone ends. The default follows the desktop.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (!settings.sinkName.empty()) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    const char* sink = settings.sinkName.empty() ? nullptr : settings.sinkName.c_str();
    if (pa_stream_connect_playback(stream, sink, &attributes, flags, nullptr, nullptr) < 0) {
        connection.setError("connecting the stream");
        lastError = connection.error();
        openError = pa_context_errno(context);
        return false;
    }
    const bool ready = connection.runUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                   state == PA_STREAM_TERMINATED;
        },
        deadline);
    if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (ready || connection.failed()) {
            connection.setError("connecting the stream to " + (settings.sinkName.empty()
                                                                   ? std::string("the default sink")
                                                                   : settings.sinkName));
            openError = pa_context_errno(context);
        } else {
            openError = PA_ERR_TIMEOUT;
        }
        lastError = connection.error();
        return false;
    }
    streamLost = false;
    return true;
}

void PulseStream::Engine::run() {
    {
        PulseConnection connection;
        pa_mainloop_api* api =
            connection.loop() != nullptr ? pa_mainloop_get_api(connection.loop()) : nullptr;
        pa_io_event* wakeEvent = api != nullptr && wakeFd >= 0
                                     ? api->io_new(api, wakeFd, PA_IO_EVENT_INPUT, &OnWake, nullptr)
                                     : nullptr;
        if (wakeEvent == nullptr) {
            lastError = "setting up the playback thread's wake-up failed";
            openError = PA_ERR_INTERNAL;
        }
        const bool opened = wakeEvent != nullptr && openStream(connection);
        {
            std::lock_guard lock(mutex);
            openState = opened ? OpenState::Open : OpenState::Failed;
        }
        changed.notify_all();
        while (opened) {
            const int timeout = current.serial != 0 ? kStallCheckMicros : -1;
            pa_mainloop* own = connection.loop();
            if (pa_mainloop_prepare(own, timeout) < 0 || pa_mainloop_poll(own) < 0 ||
                pa_mainloop_dispatch(own) < 0) {
                streamLost = true;
            }
            {
                std::lock_guard lock(mutex);
                if (exit) {
                    break;
                }
            }
            serve();
        }
        for (pa_operation** operation : {&drainOperation, &timingOperation}) {
            if (*operation != nullptr) {
                pa_operation_cancel(*operation);
                pa_operation_unref(*operation);
                *operation = nullptr;
            }
        }
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream); // sent, not waited for
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (wakeEvent != nullptr) {
            api->io_free(wakeEvent);
        }
    }
    std::lock_guard lock(mutex);
    exited = true;
    changed.notify_all();
}

void PulseStream::Engine::serve() {
    Job next;
    {
        std::lock_guard lock(mutex);
        if (hasPending) {
            next = pending;
            hasPending = false;
        }
    }
    if (next.serial != 0) {
        startJob(next);
    }
    if (current.serial == 0) {
        return;
    }
    if (stopped(current)) {
        stop();
        return;
    }
    if (streamLost) {
        const int code = pa_context_errno(context);
        failBlock(kGoneText,
                  std::string("playing: ") + pa_strerror(code != PA_OK ? code : PA_ERR_KILLED));
        return;
    }
    if (timingOperation == nullptr && jobWritten > 0 &&
        settings.volume->load(std::memory_order_relaxed) != writtenVolume) {
        // Where the server reads now, to rewrite what lies queued behind it.
        timingOperation = pa_stream_update_timing_info(stream, &OnTiming, this);
    }
    if (Clock::now() - lastProgress > kStallTime) {
        failBlock(kStalledText, "playing: the sound server took no sound for 2 s");
    }
}

void PulseStream::Engine::startJob(const Job& job) {
    current = job;
    nameStream();
    jobWritten = 0;
    source = BlockSource(job.data, std::max<std::uint32_t>(job.frames, 1),
                         job.frames == 0 ? 0 : job.loops);
    lastProgress = Clock::now();
    if (job.frames == 0) {
        finish(Outcome::Played);
        return;
    }
    fill();
}

// The desktop's volume control shows the stream by the tone it plays.
void PulseStream::Engine::nameStream() {
    std::string name;
    {
        std::lock_guard lock(mutex);
        if (active.serial != current.serial) {
            return;
        }
        name = StreamNameForBlock(current.data, current.frames, settings.rate);
    }
    if (name == streamName) {
        return;
    }
    streamName = name;
    if (pa_operation* renamed = pa_stream_set_name(stream, name.c_str(), nullptr, nullptr)) {
        pa_operation_unref(renamed);
    }
}

// Writes as much of the block as the server has room for, with the output level applied.
void PulseStream::Engine::fill() {
    if (current.serial == 0 || source.remaining() == 0 || streamLost || stopped(current)) {
        return;
    }
    std::size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<std::size_t>(-1)) {
        streamLost = true;
        return;
    }
    while (room >= 4 && source.remaining() > 0) {
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({room / 4, source.remaining(), scratch.size() / 2}));
        {
            // The block belongs to the caller only while it is in play here.
            std::lock_guard lock(mutex);
            if (active.serial != current.serial || silent) {
                return;
            }
            source.copyTo(scratch.data(), frames);
        }
        writtenVolume = settings.volume->load(std::memory_order_relaxed);
        ApplyVolume(scratch.data(), frames, writtenVolume);
        if (pa_stream_write(stream, scratch.data(), static_cast<std::size_t>(frames) * 4, nullptr,
                            0, PA_SEEK_RELATIVE) < 0) {
            failBlock(kGoneText, std::string("writing: ") + pa_strerror(pa_context_errno(context)));
            return;
        }
        source.advance(frames);
        jobWritten += frames;
        room -= static_cast<std::size_t>(frames) * 4;
        lastProgress = Clock::now();
        framesWritten.fetch_add(frames, std::memory_order_release);
    }
    if (source.remaining() == 0 && drainOperation == nullptr) {
        // Everything is queued: the block is done once the server has played it.
        drainOperation = pa_stream_drain(stream, &OnDrained, this);
        if (drainOperation == nullptr) {
            failBlock(kGoneText,
                      std::string("draining: ") + pa_strerror(pa_context_errno(context)));
        }
    }
}

// Drops what the server holds of the block: it falls silent within its current period.
void PulseStream::Engine::stop() {
    if (timingOperation != nullptr) {
        pa_operation_cancel(timingOperation);
        pa_operation_unref(timingOperation);
        timingOperation = nullptr;
    }
    if (drainOperation != nullptr) {
        pa_operation_cancel(drainOperation);
        pa_operation_unref(drainOperation);
        drainOperation = nullptr;
    }
    if (!streamLost) {
        if (pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr)) {
            pa_operation_unref(flush);
        } else {
            std::lock_guard lock(mutex);
            lastError =
                std::string("dropping the queued sound: ") + pa_strerror(pa_context_errno(context));
        }
    }
    finish(Outcome::Stopped);
}

void PulseStream::Engine::failBlock(const std::string& plain, const std::string& detail) {
    {
        std::lock_guard lock(mutex);
        lastError = detail;
        failure = plain + " (" + detail + ")";
    }
    if (timingOperation != nullptr) {
        pa_operation_cancel(timingOperation);
        pa_operation_unref(timingOperation);
        timingOperation = nullptr;
    }
    if (drainOperation != nullptr) {
        pa_operation_cancel(drainOperation);
        pa_operation_unref(drainOperation);
        drainOperation = nullptr;
    }
    finish(Outcome::Failed);
}

bool PulseStream::Engine::claim(const Job& job, Outcome outcome) {
    if (active.serial != job.serial || job.serial == 0) {
        return false; // already let go (a reset that did not wait for the thread)
    }
    active = Job{};
    blockFailure = outcome == Outcome::Failed ? failure : std::string();
    failure.clear();
    if (silent) {
        return false;
    }
    job.header->dwFlags = (job.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    return true;
}

void PulseStream::Engine::finish(Outcome outcome) {
    const Job job = current;
    current = Job{};
    source = BlockSource(nullptr, 1, 0);
    bool post = false;
    {
        std::lock_guard lock(mutex);
        post = claim(job, outcome);
        completing = post;
    }
    if (post && settings.target != nullptr) {
        settings.target->postMessage(MM_WOM_DONE, settings.handle, job.header);
    }
    {
        std::lock_guard lock(mutex);
        completing = false;
    }
    changed.notify_all();
}

MMRESULT PulseStream::Open(const Settings& settings, std::unique_ptr<PulseStream>& stream,
                           std::string& error) {
    std::shared_ptr<Engine> engine;
    std::thread thread;
    try {
        engine = std::make_shared<Engine>(settings);
        thread = std::thread([engine] { engine->run(); });
    } catch (...) {
        error = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    Engine& e = *engine;
    std::unique_lock lock(e.mutex);
    const bool answered = e.changed.wait_for(
        lock, kOpenWait + kAnswerWait, [&] { return e.openState != Engine::OpenState::Opening; });
    if (answered && e.openState == Engine::OpenState::Open) {
        lock.unlock();
        try {
            stream.reset(new PulseStream(engine, std::move(thread)));
        } catch (...) {
            // The stream's destructor would have stopped the thread; without it, stop it here.
            lock.lock();
            e.exit = true;
            e.wake();
            lock.unlock();
            thread.join();
            error = "starting the playback thread failed";
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }
    e.exit = true;
    e.wake();
    if (!answered) {
        error = "the sound server did not answer in time";
        lock.unlock();
        thread.detach(); // it ends on its own once its connection gives up
        return MMSYSERR_NODRIVER;
    }
    error = e.lastError;
    const int code = e.openError;
    lock.unlock();
    thread.join();
    return MapOpenError(code);
}

PulseStream::PulseStream(std::shared_ptr<Engine> engine, std::thread thread)
    : engine_(std::move(engine)), thread_(std::move(thread)) {}

void PulseStream::beginClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    closeDeadline_ = Clock::now() + kAnswerWait;
    Engine& e = *engine_;
    std::lock_guard lock(e.mutex);
    e.exit = true;
    e.silent = true;
    e.hasPending = false;
    e.stopThrough.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_release);
    e.wake();
}

PulseStream::~PulseStream() {
    beginClose();
    Engine& e = *engine_;
    std::unique_lock lock(e.mutex);
    e.changed.wait(lock, [&] { return !e.completing; });
    const bool done = e.changed.wait_until(lock, closeDeadline_, [&] { return e.exited; });
    lock.unlock();
    if (done) {
        thread_.join();
    } else {
        thread_.detach(); // it owns what it uses and ends on its own
    }
}

MMRESULT PulseStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(engine_->mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PulseStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(engine_->mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PulseStream::write(WAVEHDR& header) {
    Engine& e = *engine_;
    std::lock_guard lock(e.mutex);
    if ((header.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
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
    e.failure.clear();
    e.blockFailure.clear();
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    e.wake();
    return MMSYSERR_NOERROR;
}

void PulseStream::reset() {
    Engine& e = *engine_;
    std::unique_lock lock(e.mutex);
    const Engine::Job job = e.active;
    if (job.serial != 0) {
        e.stopThrough.store(job.serial, std::memory_order_release);
        e.wake();
    }
    const auto deadline = Clock::now() + kAnswerWait;
    if (e.changed.wait_until(lock, deadline,
                             [&] { return e.active.serial == 0 && !e.completing; })) {
        return;
    }
    if (e.active.serial == job.serial && job.serial != 0 &&
        e.claim(job, Engine::Outcome::Stopped)) {
        // The thread did not get to it in time: the block ends here, and the thread lets it
        // be when it comes.
        if (job.serial == e.pending.serial) {
            e.hasPending = false;
        }
        lock.unlock();
        if (e.settings.target != nullptr) {
            e.settings.target->postMessage(MM_WOM_DONE, e.settings.handle, job.header);
        }
        return;
    }
    e.changed.wait(lock, [&] { return !e.completing; });
}

void PulseStream::volumeChanged() {
    engine_->wake();
}

bool PulseStream::busy() {
    std::lock_guard lock(engine_->mutex);
    return engine_->active.serial != 0;
}

std::uint64_t PulseStream::framesWritten() const {
    return engine_->framesWritten.load(std::memory_order_acquire);
}

std::string PulseStream::lastError() {
    std::lock_guard lock(engine_->mutex);
    return engine_->lastError;
}

std::string PulseStream::blockFailure() {
    std::lock_guard lock(engine_->mutex);
    return engine_->blockFailure;
}

} // namespace vantor
