/*
 * Packs the stream's settings into a start request with a device opener, a deadline and a factory
 * for the front, and leaves the open and its result to StartPlayback.
 */
#include "alsa_stream.h"

#include "alsa_playback.h"
#include "playback_start.h"
#include "playback_thread.h"

#include <utility>

namespace vantor {

MMRESULT AlsaStream::Open(const Settings& settings, std::unique_ptr<OutputStream>& stream,
                          std::string& alsaError) {
    PlaybackStart start;
    // Name and rate are captured by value: the opener runs on the stream's thread, which may still
    // be opening after the caller has given up and `settings` is gone.
    start.opener = [pcmName = settings.pcmName, rate = settings.rate](
                       WakeDescriptor& wake, std::unique_ptr<PlaybackDevice>& device,
                       std::string& detail) {
        return OpenAlsaPlayback(pcmName, rate, wake, device, detail);
    };
    start.volume = settings.volume;
    start.target = settings.target;
    start.handle = settings.handle;
    start.answerBy = OpenHandshake::Clock::now() + kOpenWait;
    start.noAnswer = "opening " + settings.pcmName + ": " + NoAnswerText(kOpenWait);
    const PlaybackFront front = [](const std::shared_ptr<PlaybackThread>& player) {
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<OutputStream>(new AlsaStream(player));
    };
    return StartPlayback(std::move(start), front, stream, alsaError);
}

// The hand-over pointer shares ownership of the whole player, and the thread's lambda holds its
// own reference, so the player outlives whichever lets go first.
AlsaStream::AlsaStream(const std::shared_ptr<PlaybackThread>& player)
    : OutputStream(std::shared_ptr<BlockHandOver>(player, &player->shared()),
                   std::thread([player] { player->main(); })) {}

} // namespace vantor
