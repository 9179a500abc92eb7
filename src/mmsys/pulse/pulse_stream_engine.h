// The thread behind a PulseStream: it owns the libpulse connection and stream, writes the block
// as the server asks for it, and shares with the caller only what the mutex guards.
#pragma once

#include "block_source.h"
#include "pulse_client.h"
#include "pulse_stream.h"
#include "stream_name.h"

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vantor {

// What the user is told when a sink goes away: the text of a card that goes away.
std::string SinkGoneText();

struct PulseStream::Engine {
    struct Job {
        std::uint64_t serial = 0;
        WAVEHDR* header = nullptr;
        const char* data = nullptr;
        std::uint32_t frames = 0;
        std::uint64_t loops = 1;
    };
    enum class Outcome { Played, Stopped, Failed };
    enum class OpenState { Opening, Open, Failed };

    Engine(const Settings& s, std::chrono::steady_clock::time_point openBy);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void run();
    bool openStream(PulseConnection& connection);
    bool exitAsked();
    void serve();
    int MicrosUntilStall() const;
    void startJob(const Job& job);
    void nameStream();
    void fill();
    void stop();
    void finish(Outcome outcome);
    void failBlock(const std::string& plain, const std::string& detail);
    bool claim(const Job& job, Outcome outcome);
    void wake();
    bool stopped(const Job& job) const {
        return job.serial <= stopThrough.load(std::memory_order_acquire);
    }

    static void OnStreamState(pa_stream* s, void* userdata);
    static void OnWritable(pa_stream* s, std::size_t bytes, void* userdata);
    static void OnDrained(pa_stream* s, int success, void* userdata);
    static void OnTiming(pa_stream* s, int success, void* userdata);
    void rewriteQueued();
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*);

    const Settings settings;
    // Set by the caller before the thread starts: a thread that starts late still gives up on
    // the server when the caller does.
    const std::chrono::steady_clock::time_point openDeadline;
    std::vector<std::int16_t> scratch;
    // The caller's wake-up: a descriptor in the thread's loop, which stays ready until the
    // thread has read it, so no wake-up is lost between two polls.
    const int wakeFd;

    // The thread's own, touched by it alone.
    pa_stream* stream = nullptr;
    pa_context* context = nullptr;
    pa_operation* drainOperation = nullptr;
    pa_operation* timingOperation = nullptr;
    DWORD writtenVolume = 0xFFFFFFFF;  // the level of the last write
    bool olderLevelQueued = false;     // the server may hold the block at an earlier level
    std::uint64_t jobWritten = 0;      // frames of the block written so far
    Job current;                       // the block the thread plays; serial 0 when none
    BlockSource source{nullptr, 1, 0}; // its frames still to write
    std::chrono::steady_clock::time_point lastProgress;
    std::string streamName = kPulseStreamName;
    bool streamLost = false;

    // Shared with the caller, under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    OpenState openState = OpenState::Opening;
    int openError = 0;
    Job pending;
    Job active;
    bool hasPending = false;
    bool completing = false;
    bool exit = false;
    bool silent = false;
    bool exited = false;
    std::uint64_t nextSerial = 1;
    std::string lastError;
    std::string failure;      // what ended the block in play, once it has
    std::string blockFailure; // of the last completed block
    std::atomic<std::uint64_t> stopThrough{0};
    std::atomic<std::uint64_t> framesWritten{0};
};

} // namespace vantor
