// One open output on a sound server's sink: a libpulse stream of its own (pulse_playback.h),
// played by the one output thread (playback_thread.h), with the same promises as an ALSA device:
// the block's exact samples with the program's output level, a gap-free loop, one MM_WOM_DONE, a
// reset that silences at once, and waits of the caller's thread that are bounded when the server
// stops answering.
#pragma once

#include "mmsystem.h"
#include "output_stream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantor {

class PlaybackThread;
struct StreamNameRequest;

class PulseStream final : public OutputStream {
public:
    struct Settings {
        std::string sinkName; // empty: the server's default sink, followed when it changes
        unsigned rate = 0;
        std::shared_ptr<const std::atomic<DWORD>> volume; // the services' output level
        MessageTarget* target = nullptr;
        HWAVEOUT handle = nullptr;
        // Test seams, run on the stream's thread; the program sets none.
        struct Hooks {
            std::function<void()> beforeOpen;    // before it reaches for the server
            std::function<void()> dataRequested; // the server asks for sound; before it is written
        };
        Hooks hooks;
    };

    // How long the caller waits for the server to take the stream.
    static constexpr std::chrono::milliseconds kOpenWait{2000};

    static MMRESULT Open(const Settings& settings, std::unique_ptr<OutputStream>& stream,
                         std::string& error);

    // The queued sound is rewritten at the new level.
    void volumeChanged() override;
    // The server shows the stream by this name (its media.name) from then on.
    void nameChanged(const std::string& name) override;

private:
    PulseStream(const std::shared_ptr<PlaybackThread>& player,
                std::shared_ptr<StreamNameRequest> name);

    // Shared with the thread, which may outlive this object.
    std::shared_ptr<StreamNameRequest> name_;
};

} // namespace vantor
