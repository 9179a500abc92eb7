// One open output on a sound server's sink: a libpulse stream of its own, driven by a thread of
// its own, with the same promises as an ALSA device: the block's exact samples with the
// program's output level, a gap-free loop, one MM_WOM_DONE, a reset that silences at once, and
// waits of the caller's thread that are bounded when the server stops answering.
#pragma once

#include "mmsystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantor {

class PulseStream {
public:
    struct Settings {
        std::string sinkName;    // empty: the server's default sink, followed when it changes
        std::string description; // for the texts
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
    // How long the caller waits for the thread to stop a block or to close.
    static constexpr std::chrono::milliseconds kAnswerWait{250};

    static MMRESULT Open(const Settings& settings, std::unique_ptr<PulseStream>& stream,
                         std::string& error);
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Asks the thread to stop and close, without waiting.
    void beginClose();

    MMRESULT prepare(WAVEHDR& header);
    MMRESULT unprepare(WAVEHDR& header);
    MMRESULT write(WAVEHDR& header);
    // Drops what the server holds of the block and posts its one message before returning.
    void reset();
    bool busy();
    // The services' output level has changed: the queued sound is rewritten at the new level.
    void volumeChanged();

    std::uint64_t framesWritten() const;
    std::string lastError();
    std::string blockFailure();

    struct Engine;

private:
    explicit PulseStream(std::shared_ptr<Engine> engine, std::thread thread);

    std::shared_ptr<Engine> engine_; // shared with the thread, which may outlive this object
    std::thread thread_;
    std::chrono::steady_clock::time_point closeDeadline_{};
    bool closing_ = false;
};

} // namespace vantor
