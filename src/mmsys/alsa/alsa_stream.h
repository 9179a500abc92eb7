// One open output device as the services see it: the front of its playback thread (see
// alsa_player.h). Every call that can block inside a sound server's plugin runs on that
// thread; the caller waits for it only a bounded time.
#pragma once

#include "alsa_stream_state.h"
#include "mmsystem.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vantor {

class AlsaPlayer;

class AlsaStream {
public:
    using Settings = PlaybackSettings;

    // How long the caller's thread waits for the playback thread to leave a plugin call (a
    // drop, a drain, a close) before it gives up on it. A sound server that stops answering
    // never returns from such a call.
    static constexpr std::chrono::milliseconds kAnswerWait{250};
    // How long the caller waits for the device to open and take its format. A card or a
    // healthy sound server answers in milliseconds; a server that has stopped answering would
    // hold the caller for its client library's own time-out (about 30 s).
    static constexpr std::chrono::milliseconds kOpenWait{1500};

    // Starts the thread, which opens and configures the PCM, and waits for it at most
    // kOpenWait. On failure `stream` stays empty and `alsaError` holds ALSA's text for what
    // failed; a device that did not answer in time gives MMSYSERR_NODRIVER.
    static MMRESULT Open(const Settings& settings, std::unique_ptr<AlsaStream>& stream,
                         std::string& alsaError);

    // Stops the thread without touching a header or posting, and lets it close the PCM. Waits
    // at most until the deadline of beginClose(); a thread that is still inside the plugin then
    // is left to finish on its own, with everything it uses.
    ~AlsaStream();
    AlsaStream(const AlsaStream&) = delete;
    AlsaStream& operator=(const AlsaStream&) = delete;

    // Asks the thread to stop and close, without waiting: several streams then close at once.
    void beginClose();

    MMRESULT prepare(WAVEHDR& header);
    MMRESULT unprepare(WAVEHDR& header);
    MMRESULT write(WAVEHDR& header);
    // Drops what is buffered; returns once the thread has stopped writing and the block's one
    // message is out, or, if the device does not answer in time, after posting it itself.
    void reset();
    bool busy();

    // Frames handed to ALSA since the stream was opened (benchmarks and tests watch it).
    std::uint64_t framesWritten() const;
    // ALSA's text for the last failure on this stream.
    std::string lastError();
    // What ended the last completed block early, in plain words; empty when it played to its
    // end or was reset.
    std::string blockFailure();

private:
    explicit AlsaStream(std::shared_ptr<AlsaPlayer> player);
    // Closes without waiting for the thread at all: it is held inside the plugin.
    void giveUp();

    std::shared_ptr<AlsaPlayer> player_; // shared with the thread, which may outlive this object
    PlaybackShared& shared_;
    std::thread thread_;
    std::chrono::steady_clock::time_point closeDeadline_{};
    bool closing_ = false;
};

} // namespace vantor
