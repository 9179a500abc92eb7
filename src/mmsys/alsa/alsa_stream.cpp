#include "alsa_stream.h"

#include "alsa_player.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor {

MMRESULT AlsaStream::Open(const Settings& settings, std::unique_ptr<AlsaStream>& stream,
                          std::string& alsaError) {
    std::unique_ptr<AlsaStream> started;
    std::shared_ptr<AlsaPlayer> player;
    try {
        player = std::make_shared<AlsaPlayer>(settings);
        if (!player->shared().wakeDescriptor.valid()) {
            alsaError = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        started.reset(new AlsaStream(player));
    } catch (...) {
        alsaError = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    BlockHandOver& shared = player->shared();
    std::unique_lock lock(shared.mutex);
    if (!shared.idle.wait_for(lock, kOpenWait, [&] { return player->opened(); })) {
        lock.unlock();
        alsaError = "opening " + settings.pcmName + ": no answer within " +
                    std::to_string(kOpenWait.count()) + " ms";
        started->giveUp(); // the thread closes the PCM if the open ever returns
        return MMSYSERR_NODRIVER;
    }
    if (player->openResult() != MMSYSERR_NOERROR) {
        alsaError = std::exchange(shared.lastError, std::string());
        return player->openResult(); // the thread has ended; `started` joins it
    }
    lock.unlock();
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

AlsaStream::AlsaStream(const std::shared_ptr<AlsaPlayer>& player)
    : OutputStream(std::shared_ptr<BlockHandOver>(player, &player->shared()),
                   std::thread([player] { player->main(); })) {}

} // namespace vantor
