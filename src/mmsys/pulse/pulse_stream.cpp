#include "pulse_stream.h"

#include "pulse_stream_engine.h"

#include <pulse/error.h>

#include <algorithm>
#include <limits>

namespace vantor {
namespace {

using Clock = std::chrono::steady_clock;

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

MMRESULT PulseStream::Open(const Settings& settings, std::unique_ptr<PulseStream>& stream,
                           std::string& error) {
    // The thread's open has to be done by this deadline, however late the thread starts, so
    // that it never outlasts the wait below.
    const Clock::time_point openDeadline = Clock::now() + kOpenWait;
    std::shared_ptr<Engine> engine;
    std::thread thread;
    try {
        engine = std::make_shared<Engine>(settings, openDeadline);
        thread = std::thread([engine] { engine->run(); });
    } catch (...) {
        error = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    Engine& e = *engine;
    std::unique_lock lock(e.mutex);
    const bool answered = e.changed.wait_until(lock, openDeadline + kAnswerWait, [&] {
        return e.openState != Engine::OpenState::Opening;
    });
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
        thread.detach(); // past its deadline it opens nothing, and it sees `exit` before it sleeps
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
