#include "pulse_stream.h"

#include "pulse_stream_engine.h"

#include <pulse/error.h>

#include <utility>

namespace vantor {
namespace {

using Clock = std::chrono::steady_clock;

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
    const bool answered = e.idle.wait_until(lock, openDeadline + kAnswerWait, [&] {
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
    return PulseOpenResult(code);
}

PulseStream::PulseStream(const std::shared_ptr<Engine>& engine, std::thread thread)
    : OutputStream(engine, std::move(thread)), engine_(engine) {}

void PulseStream::volumeChanged() {
    engine_->wake();
}

// Only handed over: the stream's thread gives it to the server.
void PulseStream::nameChanged(const std::string& name) {
    {
        std::lock_guard lock(engine_->mutex);
        engine_->wantedName = name;
    }
    engine_->wake();
}

} // namespace vantor
