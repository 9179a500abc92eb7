#include "alsa_stream.h"

#include "alsa_playback.h"
#include "playback_thread.h"

#include <cerrno>
#include <cstring>

namespace vantor {

MMRESULT AlsaStream::Open(const Settings& settings, std::unique_ptr<AlsaStream>& stream,
                          std::string& alsaError) {
    std::unique_ptr<AlsaStream> started;
    std::shared_ptr<PlaybackThread> player;
    try {
        PlaybackOpener opener = [pcmName = settings.pcmName, rate = settings.rate](
                                    WakeDescriptor& wake, std::unique_ptr<PlaybackDevice>& device,
                                    std::string& detail) {
            return OpenAlsaPlayback(pcmName, rate, wake, device, detail);
        };
        player = std::make_shared<PlaybackThread>(std::move(opener), settings.volume,
                                                  settings.target, settings.handle);
        if (!player->shared().wakeDescriptor.valid()) {
            alsaError = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        started.reset(new AlsaStream(player));
    } catch (...) {
        alsaError = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    MMRESULT result = MMSYSERR_NOERROR;
    switch (
        player->openHandshake().await(OpenHandshake::Clock::now() + kOpenWait, result, alsaError)) {
    case OpenHandshake::Answer::Opened:
        break;
    case OpenHandshake::Answer::Failed:
        return result; // the thread has ended; `started` joins it
    case OpenHandshake::Answer::None:
        alsaError = "opening " + settings.pcmName + ": " + NoAnswerText(kOpenWait);
        started->giveUp(); // the thread closes the PCM if the open ever returns
        return MMSYSERR_NODRIVER;
    }
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

AlsaStream::AlsaStream(const std::shared_ptr<PlaybackThread>& player)
    : OutputStream(std::shared_ptr<BlockHandOver>(player, &player->shared()),
                   std::thread([player] { player->main(); })) {}

} // namespace vantor
