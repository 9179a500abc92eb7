#include "pulse_stream.h"

#include "playback_start.h"
#include "playback_thread.h"
#include "pulse_playback.h"

#include <utility>

namespace vantor {

MMRESULT PulseStream::Open(const Settings& settings, std::unique_ptr<OutputStream>& stream,
                           std::string& error) {
    // The thread's open has to be done by this deadline, however late the thread starts, so
    // that it never outlasts the wait for it: past it the thread opens nothing, and it sees its
    // exit before it sleeps.
    const OpenHandshake::Clock::time_point openDeadline = OpenHandshake::Clock::now() + kOpenWait;
    std::shared_ptr<StreamNameRequest> name;
    try {
        name = std::make_shared<StreamNameRequest>();
    } catch (...) {
        error = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    PlaybackStart start;
    start.opener = [settings, name, openDeadline](WakeDescriptor& wake,
                                                  std::unique_ptr<PlaybackDevice>& device,
                                                  std::string& detail) {
        return OpenPulsePlayback(settings, name, openDeadline, wake, device, detail);
    };
    start.volume = settings.volume;
    start.target = settings.target;
    start.handle = settings.handle;
    start.answerBy = openDeadline + kAnswerWait;
    start.noAnswer = "the sound server did not answer in time";
    const PlaybackFront front = [name](const std::shared_ptr<PlaybackThread>& player) {
        return std::unique_ptr<OutputStream>(new PulseStream(player, name));
    };
    return StartPlayback(std::move(start), front, stream, error);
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
