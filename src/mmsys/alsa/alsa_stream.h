// One open ALSA output device: the front of its playback thread (see playback_thread.h, over
// alsa_playback.h). Every call that can block inside a sound server's plugin, the open and
// configuration included, runs on that thread.
#pragma once

#include "mmsystem.h"
#include "output_stream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace vantor {

class PlaybackThread;

struct AlsaStreamSettings {
    std::string pcmName;
    unsigned rate = 0;
    std::shared_ptr<const std::atomic<DWORD>> volume; // the services' output level
    MessageTarget* target = nullptr;
    HWAVEOUT handle = nullptr;
};

class AlsaStream final : public OutputStream {
public:
    using Settings = AlsaStreamSettings;

    // How long the caller waits for the device to open and take its format. A card or a
    // healthy sound server answers in milliseconds; a server that has stopped answering would
    // hold the caller for its client library's own time-out (about 30 s).
    static constexpr std::chrono::milliseconds kOpenWait{1500};

    // Starts the thread, which opens and configures the PCM, and waits for it at most
    // kOpenWait. On failure `stream` stays empty and `alsaError` holds ALSA's text for what
    // failed; a device that did not answer in time gives MMSYSERR_NODRIVER.
    static MMRESULT Open(const Settings& settings, std::unique_ptr<OutputStream>& stream,
                         std::string& alsaError);

private:
    explicit AlsaStream(const std::shared_ptr<PlaybackThread>& player);
};

} // namespace vantor
