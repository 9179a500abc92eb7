// Playing on a sound server's sink: the PlaybackDevice that the one output thread drives (see
// playback_thread.h). It owns the libpulse connection and stream, runs libpulse's main loop in
// its waits, takes as much as the server asks for, rewrites the queued sound at a new level,
// asks a quiet server whether it is there, and drains or flushes the stream.
#pragma once

#include "playback_device.h"
#include "pulse_client.h"
#include "pulse_stream.h"
#include "stream_name.h"

#include <pulse/stream.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The caller's name for the stream, handed to the stream's thread.
// The rules: the caller's thread writes `wanted`, the stream's thread reads it, both under
// `mutex`.
struct StreamNameRequest {
    std::mutex mutex;
    std::optional<std::string> wanted; // once the caller gave one
};

// Opens the stream on the server by `deadline` (run on the stream's thread).
MMRESULT OpenPulsePlayback(const PulseStream::Settings& settings,
                           std::shared_ptr<StreamNameRequest> name,
                           std::chrono::steady_clock::time_point deadline, WakeDescriptor& wake,
                           std::unique_ptr<PlaybackDevice>& device, std::string& detail);

// The rules: `settings` and `name` are set as it is made and never changed; everything else is
// the stream's thread's alone, libpulse's callbacks included, which run inside its main loop
// and only note what they saw for the device's next turn.
class PulsePlayback final : public PlaybackDevice {
public:
    PulsePlayback(const PulseStream::Settings& settings, std::shared_ptr<StreamNameRequest> name,
                  WakeDescriptor& wake);
    ~PulsePlayback() override; // disconnects: sent, not waited for
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // Connects and opens the stream; MMSYSERR_NOERROR, or the result code with the text.
    MMRESULT open(std::chrono::steady_clock::time_point deadline, std::string& detail);

    std::uint32_t chunkFrames() const override;
    bool begin(DeviceFailure& failure) override;
    Step room(std::uint32_t& frames, const BlockWait& wait, DeviceFailure& failure) override;
    Step write(const std::int16_t* frames, std::uint32_t count, const BlockWait& wait,
               std::uint32_t& written, DeviceFailure& failure) override;
    Outcome playOut(const BlockWait& wait, DeviceFailure& failure) override;
    void drop(Outcome outcome, DeviceFailure& failure) override;
    bool idle() override;

private:
    bool openStream(std::chrono::steady_clock::time_point deadline, int& code);
    // What each turn of a block looks at: the name, a stop, a lost stream, the rewrite, the
    // probe and the stall. Ready when the block goes on.
    Step serve(const BlockWait& wait, DeviceFailure& failure);
    // One turn of the main loop, then serve(): Again when the block goes on.
    Step turn(const BlockWait& wait, DeviceFailure& failure);
    void iterate(int timeoutMicros);
    int microsUntilDue(const StallClock& stall) const;
    void nameStream();
    // Asks the server whether it is there while it takes nothing from the stream.
    void probeIfQuiet(const StallClock& stall);
    bool rewriteQueued(const PlayingBlock& block, DeviceFailure& failure);
    bool rewrite(const PlayingBlock& block, std::uint64_t frames, std::int64_t end, DWORD volume,
                 DeviceFailure& failure);
    void fail(DeviceFailure& failure, int code, const std::string& step) const;
    // Drops the drain, the timing update and the probe in flight.
    void cancelOperations();

    static void OnStreamState(pa_stream* s, void* userdata);
    static void OnWritable(pa_stream* s, std::size_t bytes, void* userdata);
    static void OnDrained(pa_stream* s, int success, void* userdata);
    static void OnTiming(pa_stream* s, int success, void* userdata);
    static void OnProbe(pa_stream* s, int success, void* userdata);
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*);

    const PulseStream::Settings settings_;
    const std::shared_ptr<StreamNameRequest> name_;
    WakeDescriptor& wake_;
    PulseConnection connection_;
    pa_io_event* wakeEvent_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_operation* drainOperation_ = nullptr;
    pa_operation* timingOperation_ = nullptr;
    pa_operation* probeOperation_ = nullptr;
    std::vector<std::int16_t> scratch_;         // of the rewrite
    DWORD writtenVolume_ = 0xFFFFFFFF;          // the level of the last write
    bool olderLevelQueued_ = false;             // the server may hold the block at an earlier level
    std::uint64_t jobWritten_ = 0;              // frames of the block written so far
    std::optional<bool> drained_;               // the drain's answer: whether it succeeded
    bool timingAnswered_ = false;               // a fresh timing update for the rewrite
    bool serverAnswered_ = false;               // the probe's answer
    std::string streamName_ = kPulseStreamName; // as the server has it
    bool lost_ = false;
};

} // namespace vantor
