/*
 * Builds the shared player, lets the backend's front start its thread, then waits on the handshake
 * until `answerBy`. The caller's `stream` is set on success alone; on the other paths `started` is
 * destroyed on return, which closes the front.
 */
#include "playback_start.h"

#include "playback_thread.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor {

MMRESULT StartPlayback(PlaybackStart start, const PlaybackFront& front,
                       std::unique_ptr<OutputStream>& stream, std::string& detail) {
    std::unique_ptr<OutputStream> started;
    std::shared_ptr<PlaybackThread> player;
    try {
        // Only the opener and the volume are moved out of `start`; its deadline and `noAnswer` are
        // still needed below.
        player = std::make_shared<PlaybackThread>(std::move(start.opener), std::move(start.volume),
                                                  start.target, start.handle);
        if (!player->shared().wakeDescriptor.valid()) {
            detail = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        started = front(player);
    } catch (...) {
        detail = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    MMRESULT result = MMSYSERR_NOERROR;
    // await fills `result` and `detail` only for Failed, so the None case supplies its own text
    // and code.
    switch (player->openHandshake().await(start.answerBy, result, detail)) {
    case OpenHandshake::Answer::Opened:
        break;
    case OpenHandshake::Answer::Failed:
        return result; // the thread has ended; `started` joins it
    case OpenHandshake::Answer::None:
        detail = std::move(start.noAnswer);
        started->giveUp(); // the thread closes the device if its open ever returns
        return MMSYSERR_NODRIVER;
    }
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

} // namespace vantor
