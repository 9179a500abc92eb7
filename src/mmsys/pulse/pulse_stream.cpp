#include "pulse_stream.h"

#include "pulse_stream_engine.h"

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
    MMRESULT result = MMSYSERR_NOERROR;
    const OpenHandshake::Answer answer =
        engine->openHandshake.await(openDeadline + kAnswerWait, result, error);
    if (answer == OpenHandshake::Answer::Opened) {
        try {
            stream.reset(new PulseStream(engine, std::move(thread)));
        } catch (...) {
            // The stream's destructor would have stopped the thread; without it, stop it here.
            engine->askExit();
            thread.join();
            error = "starting the playback thread failed";
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }
    engine->askExit();
    if (answer == OpenHandshake::Answer::None) {
        error = "the sound server did not answer in time";
        thread.detach(); // past its deadline it opens nothing, and it sees `exit` before it sleeps
        return MMSYSERR_NODRIVER;
    }
    thread.join();
    return result;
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
