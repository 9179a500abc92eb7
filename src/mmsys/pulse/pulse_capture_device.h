// A record stream on a sound server's source, used on the input stream's thread alone: its
// libpulse connection has a main loop of its own that runs only inside the device's calls, and
// each of them gives up on a server that does not answer within its bound.
#pragma once

#include "input_stream.h"
#include "pulse_client.h"

#include <pulse/stream.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

class PulseCaptureDevice final : public CaptureDevice {
public:
    using Clock = std::chrono::steady_clock;

    PulseCaptureDevice() = default;
    ~PulseCaptureDevice() override;
    PulseCaptureDevice(const PulseCaptureDevice&) = delete;
    PulseCaptureDevice& operator=(const PulseCaptureDevice&) = delete;

    // What a record stream is made with: 16-bit samples at `rate`, `channels` of them a frame,
    // in `channelMap`'s positions (empty: the server's usual map for the count).
    struct Shape {
        unsigned rate = 0;
        unsigned channels = 0;
        std::vector<int> channelMap;
    };

    // Connects to the server and makes the stream on `sourceName` (empty: the default source)
    // in `shape`, corked, at full level; all by `deadline`. The library's text in `detail` when
    // it fails.
    MMRESULT open(const std::string& sourceName, const Shape& shape, Clock::time_point deadline,
                  std::string& detail);

    int start(std::string& detail) override;
    void stop() override;
    long read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
              std::string& detail) override;

private:
    MMRESULT failedOpen(const std::string& step, Clock::time_point deadline, std::string& detail);
    bool connectStream(const std::string& sourceName, const Shape& shape,
                       Clock::time_point deadline);
    bool keepFullLevel(Clock::time_point deadline);
    bool awaitOperation(pa_operation* operation, const bool& answered, Clock::time_point deadline);

    // A negative errno-style code with the library's text when the stream is gone or the
    // server refused a request; 0 while it records.
    int fault(const std::string& step, std::string& detail) const;
    // Copies whole frames from what the server sent; a partial frame waits for the rest.
    std::uint32_t take(char* data, std::uint32_t frames);
    // Drops everything received so far.
    void discardReceived();
    // Runs the loop once without waiting, so requests go out at once.
    void sendNow();
    bool watchWake(int fd);

    static void OnStreamState(pa_stream* s, void* userdata);
    static void OnFlushed(pa_stream* s, int success, void* userdata);
    static void OnUncorked(pa_stream* s, int success, void* userdata);
    static void OnWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* userdata);

    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    int wakeFd_ = -1;
    bool woken_ = false;
    bool lost_ = false;
    std::string refused_; // a request of ours the server refused, in the library's words
    // A start's flush, until the server has answered it: what comes before the answer was
    // captured before the start and is dropped.
    pa_operation* flushOperation_ = nullptr;
    std::size_t fragmentOffset_ = 0; // bytes of the fragment in hand already copied
    std::size_t frameBytes_ = 4;
    std::array<char, 2 * MAXLAYOUTCHANNELS> carry_{}; // a partial frame from the last read
    std::size_t carried_ = 0;
};

} // namespace vantor
