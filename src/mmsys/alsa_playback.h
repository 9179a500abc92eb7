// One open output device: its PCM and the thread that plays the written block on it.
#pragma once

#include "mmsystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor {

class PlaybackStream {
public:
    struct Settings {
        std::string pcmName;
        unsigned rate = 0;
        const std::atomic<DWORD>* volume = nullptr; // the services' output level
        MessageTarget* target = nullptr;
        HWAVEOUT handle = nullptr;
    };

    // Opens and configures the PCM and starts the thread. On failure `stream` stays empty and
    // `alsaError` holds ALSA's text for what failed.
    static MMRESULT Open(const Settings& settings, std::unique_ptr<PlaybackStream>& stream,
                         std::string& alsaError);

    // Stops the thread without touching a header or posting, then closes the PCM.
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    MMRESULT prepare(WAVEHDR& header);
    MMRESULT unprepare(WAVEHDR& header);
    MMRESULT write(WAVEHDR& header);
    // Drops what is buffered; returns once the thread has stopped writing and posted.
    void reset();
    bool busy();

    // Frames handed to ALSA since the stream was opened (benchmarks and tests watch it).
    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_acquire); }
    std::string lastError();

private:
    struct Job {
        WAVEHDR* header = nullptr;
        const char* data = nullptr;
        std::uint32_t frames = 0;
        std::uint64_t loops = 1;
    };
    enum class Outcome { Played, Stopped, Failed };

    PlaybackStream(const Settings& settings, snd_pcm_t* pcm, snd_pcm_uframes_t periodFrames,
                   int wakeFd, std::vector<pollfd> pcmFds);

    void run();
    Outcome playBlock(const Job& job);
    Outcome playOut();
    bool startIfPrepared();
    bool prepareStream();
    bool recover(long error);
    enum class Wait { Ready, Stop, Failed };
    Wait waitForRoom();
    void waitForWake(int timeoutMs);
    void fillScratch(const Job& job, std::uint32_t offset, std::uint32_t frames);
    void finish(const Job& job, bool post);
    void fail(const char* step, long error);
    void clearWake();

    const Settings settings_;
    snd_pcm_t* const pcm_;
    const snd_pcm_uframes_t periodFrames_;
    const int wakeFd_;
    std::vector<std::int16_t> scratch_;
    std::vector<pollfd> pollFds_; // the PCM's, then the wake-up descriptor
    const unsigned pcmPollCount_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Job pending_;
    bool hasPending_ = false;
    bool busy_ = false;       // from write until the block is marked done
    bool completing_ = false; // while the done message is being posted
    bool exit_ = false;
    bool silent_ = false; // destruction: no header update, no message
    std::string lastError_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> framesWritten_{0};
    std::thread thread_;
};

} // namespace vantor
