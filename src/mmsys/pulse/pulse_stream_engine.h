// The thread behind a PulseStream: it owns the libpulse connection and stream, writes the block
// as the server asks for it, and shares with the caller only the block hand-over it is built on
// (see block_hand_over.h for the rules of what the mutex guards).
#pragma once

#include "block_hand_over.h"
#include "block_source.h"
#include "open_handshake.h"
#include "pulse_client.h"
#include "pulse_stream.h"
#include "stall_clock.h"
#include "stream_name.h"

#include <pulse/stream.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The rules:
// - What the caller's thread and this thread share is the block hand-over this is built on,
//   under its mutex (see block_hand_over.h), with the caller's name for the stream
//   (`wantedName`) under the same mutex, and the open's result, reported once through
//   `openHandshake` under its own lock.
// - `settings` and `openDeadline` are set before the thread starts and never changed; the level
//   that `settings` points to is an atomic that the services write and the thread reads.
// - Everything else (the libpulse stream and context, the operations in flight, the block in
//   play and its cursor, the stall clock, the levels written) is the thread's alone: libpulse's
//   callbacks run on it, inside its main loop.
struct PulseStream::Engine : BlockHandOver {
    using Job = StreamJob;

    Engine(const Settings& s, std::chrono::steady_clock::time_point openBy);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void run();
    // The caller's side: the thread is to exit, whether or not its open is done (locks).
    void askExit();
    bool openStream(PulseConnection& connection);
    void serve();
    int MicrosUntilStall() const;
    void startJob(const Job& job);
    void nameStream();
    void fill();
    void stop();
    void finish(Outcome outcome);
    void failBlock(int code, const std::string& detail);
    // Drops the drain, the timing update and the probe in flight.
    void cancelOperations();
    bool stopped(const Job& job) const {
        return job.serial <= stopThrough.load(std::memory_order_acquire);
    }

    static void OnStreamState(pa_stream* s, void* userdata);
    static void OnWritable(pa_stream* s, std::size_t bytes, void* userdata);
    static void OnDrained(pa_stream* s, int success, void* userdata);
    static void OnTiming(pa_stream* s, int success, void* userdata);
    static void OnProbe(pa_stream* s, int success, void* userdata);
    // Asks the server whether it is there while it takes nothing from the stream.
    void probeIfQuiet();
    void rewriteQueued();
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*);

    const Settings settings;
    // Set by the caller before the thread starts: a thread that starts late still gives up on
    // the server when the caller does.
    const std::chrono::steady_clock::time_point openDeadline;
    std::vector<std::int16_t> scratch;

    // The thread's own, touched by it alone.
    pa_stream* stream = nullptr;
    pa_context* context = nullptr;
    pa_operation* drainOperation = nullptr;
    pa_operation* timingOperation = nullptr;
    pa_operation* probeOperation = nullptr;
    DWORD writtenVolume = 0xFFFFFFFF;  // the level of the last write
    bool olderLevelQueued = false;     // the server may hold the block at an earlier level
    std::uint64_t jobWritten = 0;      // frames of the block written so far
    Job current;                       // the block the thread plays; serial 0 when none
    BlockSource source{nullptr, 1, 0}; // its frames still to write
    StallClock stall;
    std::string streamName = kPulseStreamName; // as the server has it
    bool streamLost = false;
    int openError = 0; // libpulse's code for a failed open

    // Shared with the caller under its own lock: the open's result, reported once.
    OpenHandshake openHandshake;
    // Shared with the caller, under the hand-over's mutex.
    std::optional<std::string> wantedName; // the caller's name for the stream, once it gave one
};

} // namespace vantor
