#include "pulse_stream.h"

#include "playback_thread.h"
#include "pulse_playback.h"

#include <utility>

namespace vantor {

MMRESULT PulseStream::Open(const Settings& settings, std::unique_ptr<PulseStream>& stream,
                           std::string& error) {
    // The thread's open has to be done by this deadline, however late the thread starts, so
    // that it never outlasts the wait below.
    const OpenHandshake::Clock::time_point openDeadline = OpenHandshake::Clock::now() + kOpenWait;
    std::unique_ptr<PulseStream> started;
    std::shared_ptr<PlaybackThread> player;
    try {
        auto name = std::make_shared<StreamNameRequest>();
        PlaybackOpener opener = [settings, name, openDeadline](
                                    WakeDescriptor& wake, std::unique_ptr<PlaybackDevice>& device,
                                    std::string& detail) {
            return OpenPulsePlayback(settings, name, openDeadline, wake, device, detail);
        };
        player = std::make_shared<PlaybackThread>(std::move(opener), settings.volume,
                                                  settings.target, settings.handle);
        started.reset(new PulseStream(player, name));
    } catch (...) {
        error = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    MMRESULT result = MMSYSERR_NOERROR;
    switch (player->openHandshake().await(openDeadline + kAnswerWait, result, error)) {
    case OpenHandshake::Answer::Opened:
        break;
    case OpenHandshake::Answer::Failed:
        return result; // the thread has ended; `started` joins it
    case OpenHandshake::Answer::None:
        error = "the sound server did not answer in time";
        started
            ->giveUp(); // past its deadline it opens nothing, and it sees `exit` before it sleeps
        return MMSYSERR_NODRIVER;
    }
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

PulseStream::PulseStream(const std::shared_ptr<PlaybackThread>& player,
                         std::shared_ptr<StreamNameRequest> name)
    : OutputStream(std::shared_ptr<BlockHandOver>(player, &player->shared()),
                   std::thread([player] { player->main(); })),
      name_(std::move(name)) {}

// The queued sound is rewritten at the new level on the stream's thread.
void PulseStream::volumeChanged() {
    handOver().wake();
}

// Only handed over: the stream's thread gives it to the server.
void PulseStream::nameChanged(const std::string& name) {
    {
        std::lock_guard lock(name_->mutex);
        name_->wanted = name;
    }
    handOver().wake();
}

} // namespace vantor
