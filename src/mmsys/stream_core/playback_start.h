// Starting an output stream on the one playback thread, for every backend: the thread opens the
// device through the backend's opener while the caller waits for its answer a bounded time.
#pragma once

#include "open_handshake.h"
#include "output_stream.h"
#include "playback_device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vantor {

class PlaybackThread;

struct PlaybackStart {
    PlaybackOpener opener;
    std::shared_ptr<const std::atomic<DWORD>> volume; // the services' output level
    MessageTarget* target = nullptr;
    HWAVEOUT handle = nullptr;
    OpenHandshake::Clock::time_point answerBy; // when the caller stops waiting for the open
    std::string noAnswer;                      // the words for an open that did not answer
};

// Makes the backend's front over the started thread.
using PlaybackFront =
    std::function<std::unique_ptr<OutputStream>(const std::shared_ptr<PlaybackThread>& player)>;

// Starts the thread and waits for the device to open: MMSYSERR_NOERROR with the stream, or the
// result code with the library's text in `detail`. An open that has not answered by `answerBy`
// gives MMSYSERR_NODRIVER with `noAnswer`; the thread is then left to close what it opens.
MMRESULT StartPlayback(PlaybackStart start, const PlaybackFront& front,
                       std::unique_ptr<OutputStream>& stream, std::string& detail);

} // namespace vantor
