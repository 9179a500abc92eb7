#include "pulse_stream_engine.h"

#include <pulse/error.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace vantor {
namespace {

using Clock = std::chrono::steady_clock;

// A sink may rightly take nothing for longer than the stall time: a virtual sink that rendered
// two seconds ahead before our stream joined it, a suspended sink waking up, a drain on a sink
// with a long latency. So while the server takes nothing, it is asked this often whether it is
// still there; only a server that stops answering stalls the block.
constexpr std::chrono::milliseconds kProbeAfter{500};

} // namespace

PulseStream::Engine::Engine(const Settings& s, Clock::time_point openBy)
    : BlockHandOver(s.target, s.handle), settings(s), openDeadline(openBy),
      scratch(s.rate / 2 * 2) {}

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
    auto& e = *static_cast<Engine*>(userdata);
    if (e.settings.hooks.dataRequested) {
        e.settings.hooks.dataRequested();
    }
    e.fill();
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
        e.failBlock(-ENODEV, std::string("draining: ") + pa_strerror(pa_context_errno(e.context)));
    }
}

void PulseStream::Engine::OnProbe(pa_stream*, int success, void* userdata) {
    auto& e = *static_cast<Engine*>(userdata);
    if (e.probeOperation != nullptr) {
        pa_operation_unref(e.probeOperation);
        e.probeOperation = nullptr;
    }
    if (success != 0) {
        e.stall.progressed(); // the server answered: it is there, whatever its sink does
    }
}

void PulseStream::Engine::askExit() {
    std::lock_guard lock(mutex);
    exit = true;
    wake();
}

void PulseStream::Engine::probeIfQuiet() {
    if (probeOperation != nullptr || streamLost || kStallTime - stall.untilStall() < kProbeAfter) {
        return;
    }
    probeOperation = pa_stream_update_timing_info(stream, &OnProbe, this);
}

void PulseStream::Engine::run() {
    {
        PulseConnection connection;
        pa_mainloop_api* api =
            connection.loop() != nullptr ? pa_mainloop_get_api(connection.loop()) : nullptr;
        pa_io_event* wakeEvent =
            api != nullptr && wakeDescriptor.valid()
                ? api->io_new(api, wakeDescriptor.fd(), PA_IO_EVENT_INPUT, &OnWake, nullptr)
                : nullptr;
        if (wakeEvent == nullptr) {
            lastError = "setting up the playback thread's wake-up failed";
            openError = PA_ERR_INTERNAL;
        }
        if (settings.hooks.beforeOpen) {
            settings.hooks.beforeOpen();
        }
        const bool opened = wakeEvent != nullptr && openStream(connection);
        openHandshake.report(opened ? MMSYSERR_NOERROR : PulseOpenResult(openError), lastError);
        // The caller's wake-up may have been read by the open's own loop: `exit` is looked at
        // before every sleep, not only after one.
        while (opened && !exitAsked()) {
            nameStream(); // a name the caller gave while the thread was busy is taken here
            const int timeout = current.serial != 0 ? MicrosUntilStall() : -1;
            pa_mainloop* own = connection.loop();
            if (pa_mainloop_prepare(own, timeout) < 0 || pa_mainloop_poll(own) < 0 ||
                pa_mainloop_dispatch(own) < 0) {
                streamLost = true;
            }
            if (exitAsked()) {
                break;
            }
            serve();
        }
        cancelOperations();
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
    markExited();
}

// While a block is in play the thread wakes by itself only when the server is to be asked
// whether it is there, or a stall could be due.
int PulseStream::Engine::MicrosUntilStall() const {
    const std::chrono::milliseconds quiet = kStallTime - stall.untilStall();
    const std::chrono::microseconds left = probeOperation == nullptr && quiet < kProbeAfter
                                               ? kProbeAfter - quiet + std::chrono::milliseconds(1)
                                               : stall.untilStall() + std::chrono::milliseconds(1);
    return static_cast<int>(left.count());
}

void PulseStream::Engine::serve() {
    if (const std::optional<Job> next = takePending()) {
        startJob(*next);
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
        failBlock(-ENODEV,
                  std::string("playing: ") + pa_strerror(code != PA_OK ? code : PA_ERR_KILLED));
        return;
    }
    if (timingOperation == nullptr && jobWritten > 0 &&
        (olderLevelQueued || settings.volume->load(std::memory_order_relaxed) != writtenVolume)) {
        // Where the server reads now, to rewrite what lies queued behind it.
        timingOperation = pa_stream_update_timing_info(stream, &OnTiming, this);
    }
    probeIfQuiet();
    if (stall.stalled()) {
        failBlock(-ETIMEDOUT, "playing: the sound server " + StallText());
    }
}

void PulseStream::Engine::startJob(const Job& job) {
    current = job;
    jobWritten = 0;
    olderLevelQueued = false; // the server holds nothing of an earlier block
    source = BlockSource(job.data, std::max<std::uint32_t>(job.frames, 1),
                         job.frames == 0 ? 0 : job.loops);
    stall.progressed();
    if (job.frames == 0) {
        finish(Outcome::Played);
        return;
    }
    fill();
}

// The desktop's volume control shows the stream by the name its caller gave it. Sent, not
// waited for: the server takes it in its own time.
void PulseStream::Engine::nameStream() {
    std::string name;
    {
        std::lock_guard lock(mutex);
        if (!wantedName || *wantedName == streamName) {
            return;
        }
        name = *wantedName;
    }
    if (streamLost) {
        return;
    }
    if (pa_operation* renamed = pa_stream_set_name(stream, name.c_str(), nullptr, nullptr)) {
        pa_operation_unref(renamed);
        streamName = name;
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
        // A write at a new level leaves what is queued before it at the old one, even when the
        // level changed just before the server asked for this write.
        const DWORD volume = settings.volume->load(std::memory_order_relaxed);
        olderLevelQueued = olderLevelQueued || (jobWritten > 0 && volume != writtenVolume);
        writtenVolume = volume;
        ApplyVolume(scratch.data(), frames, writtenVolume);
        if (pa_stream_write(stream, scratch.data(), static_cast<std::size_t>(frames) * 4, nullptr,
                            0, PA_SEEK_RELATIVE) < 0) {
            failBlock(-ENODEV, std::string("writing: ") + pa_strerror(pa_context_errno(context)));
            return;
        }
        source.advance(frames);
        jobWritten += frames;
        room -= static_cast<std::size_t>(frames) * 4;
        stall.progressed();
        framesWritten.fetch_add(frames, std::memory_order_release);
    }
    if (source.remaining() == 0 && drainOperation == nullptr) {
        // Everything is queued: the block is done once the server has played it.
        drainOperation = pa_stream_drain(stream, &OnDrained, this);
        if (drainOperation == nullptr) {
            failBlock(-ENODEV, std::string("draining: ") + pa_strerror(pa_context_errno(context)));
        }
    }
}

// Drops what the server holds of the block: it falls silent within its current period.
void PulseStream::Engine::stop() {
    cancelOperations();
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

void PulseStream::Engine::failBlock(int code, const std::string& detail) {
    fail(code, detail);
    cancelOperations();
    finish(Outcome::Failed);
}

void PulseStream::Engine::cancelOperations() {
    CancelOperation(timingOperation);
    CancelOperation(drainOperation);
    CancelOperation(probeOperation);
}

void PulseStream::Engine::finish(Outcome outcome) {
    const Job job = current;
    current = Job{};
    source = BlockSource(nullptr, 1, 0);
    BlockHandOver::finish(job, outcome);
}

} // namespace vantor
