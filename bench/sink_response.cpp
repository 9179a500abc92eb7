// How soon a change is heard on a sound server's sink played on through libpulse: a volume
// change, and a reset. A constant block loops on the sink (VANTOR_BENCH_SINK, default
// vantor_null; PULSE_SERVER picks the server) while the sink's monitor is recorded in this
// process; each figure is the time from the call to the arrival of the first recorded frame
// that shows it, so it includes the monitor's own delivery (about 10 ms).
// Usage: sink_response   (run under scripts/audio-env)
#include "linux_services.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Loops a block of one constant value and reads each change off the recorded level: full level
// once the tone sounds, half after the volume call, zero after the reset. Monitor stores each
// recorded frame with its arrival time on the mainloop's thread, and firstAt polls that store from
// the main thread. The order within a round matters, because each wait looks for a level that the
// step before did not produce. The recording starts before the device is opened and runs through
// all five rounds.
constexpr std::int16_t kLevel = 16000;

// The monitor's frames (left channel) with the time each arrived.
struct Monitor {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Guards frames alone, so firstAt can search them without holding up the mainloop by its own
    // lock.
    std::mutex mutex;
    // Grows for the whole run and is never cleared; the arrival times keep the rounds apart.
    std::vector<std::pair<std::int16_t, Clock::time_point>> frames;

    static void OnRead(pa_stream* s, std::size_t, void* userdata) {
        auto& m = *static_cast<Monitor*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // One time stands for all frames taken in this call, so a figure is no finer than the size
        // of a delivery.
        const auto now = Clock::now();
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 &&
               bytes > 0) {
            std::lock_guard lock(m.mutex);
            for (std::size_t i = 0; i < bytes / 4; ++i) {
                std::int16_t left = 0;
                // A hole in the recording has no data and counts as silence, the very level that
                // the wait after a reset looks for.
                if (data != nullptr) {
                    std::memcpy(&left, static_cast<const char*>(data) + i * 4, 2);
                }
                m.frames.emplace_back(left, now);
            }
            pa_stream_drop(s);
        }
    }
    static void Signal(void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Monitor*>(userdata)->loop, 0);
    }

    // Returns false when the server cannot be reached or the recording request is refused. The
    // lock is taken before the thread starts, so no context state change can slip by ahead of the
    // wait.
    bool start(const std::string& source) {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "sink_response");
        pa_context_set_state_callback(
            context, [](pa_context*, void* u) { Signal(u); }, this);
        pa_threaded_mainloop_lock(loop);
        if (pa_threaded_mainloop_start(loop) < 0 ||
            pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        stream = pa_stream_new(context, "monitor", &spec, nullptr);
        pa_stream_set_read_callback(stream, &OnRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 44100 * 4 / 100 = 1764 bytes, 441 frames or 10 ms: larger fragments would make the
        // arrival times coarser.
        attr.fragsize = 44100 * 4 / 100;
        // Tells only that the request was accepted; the stream becomes ready later, and frames
        // start to arrive after that.
        const bool ok =
            pa_stream_connect_record(stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }
    // Stopping the thread first means that no callback can touch the members any more, so the rest
    // needs no lock. The loop goes last, as the context works through its API.
    ~Monitor() {
        pa_threaded_mainloop_stop(loop);
        if (stream != nullptr) {
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(loop);
    }
    // Milliseconds from `since` to the arrival of the first frame after it at `value`; -1 if
    // none came within 2 s.
    double firstAt(std::int16_t value, Clock::time_point since) {
        // The limit runs from the call, while the result is measured from since.
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            {
                // The lock ends with this block, before the sleep, so that OnRead can add frames
                // between two searches.
                std::lock_guard lock(mutex);
                for (const auto& [sample, at] : frames) {
                    // The sample must match exactly, so the caller has to know the precise value
                    // that the volume produces.
                    if (at >= since && sample == value) {
                        return std::chrono::duration<double, std::milli>(at - since).count();
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }
};

} // namespace

int main() {
    const char* chosen = std::getenv("VANTOR_BENCH_SINK");
    const std::string sink = chosen != nullptr && *chosen != '\0' ? chosen : "vantor_null";
    Monitor monitor;
    if (!monitor.start(sink + ".monitor")) {
        std::fprintf(stderr, "sink_response: cannot record %s.monitor\n", sink.c_str());
        return 1;
    }
    vantor::LinuxServices services;
    const UINT count = services.waveOutGetNumDevs();
    // count stands for "not found" and is checked before the device is opened.
    UINT id = count;
    for (UINT i = 0; i < count; ++i) {
        if (services.outputServerDevice(i) == sink) {
            id = i;
        }
    }
    std::vector<std::int16_t> block(44100 * 2, kLevel);
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT hwo = nullptr;
    if (id == count || services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW) != 0) {
        std::fprintf(stderr, "sink_response: cannot open the sink %s\n", sink.c_str());
        return 1;
    }
    // 16000 * 32768 / 65535 = 8000.1, cut to 8000. The playback side has to arrive at the same
    // whole number, or firstAt finds no match and returns -1.
    const std::int16_t half = static_cast<std::int16_t>(kLevel * 0x8000 / 0xFFFF);
    for (int round = 0; round < 5; ++round) {
        // The round before left the volume at half; without this the tone would come back at 8000
        // and the wait for 16000 would time out.
        services.waveOutSetVolume(nullptr, 0xFFFFFFFF);
        // Lives for one round only, so the block must be reset and unprepared before the round
        // ends.
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(block.data());
        header.dwBufferLength = 44100 * 4;
        header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        // Ten hours of a one-second block, so the sound stops by the reset and not by running out.
        header.dwLoops = 36000;
        services.waveOutPrepareHeader(hwo, &header, sizeof header);
        services.waveOutWrite(hwo, &header, sizeof header);
        // Makes sure the tone is really sounding before the volume changes; otherwise the start
        // delay would be counted in the first figure.
        if (monitor.firstAt(kLevel, Clock::now()) < 0) {
            std::fprintf(stderr, "sink_response: the tone was not heard\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto volumeAt = Clock::now();
        // Each 16-bit half is one channel's volume, so both go to 0x8000 of 0xFFFF.
        services.waveOutSetVolume(nullptr, 0x80008000);
        const double volume = monitor.firstAt(half, volumeAt);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto resetAt = Clock::now();
        services.waveOutReset(hwo);
        // The level before the reset is 8000, so the first zero to arrive marks the silence. A
        // wait that times out is printed as -1.
        const double reset = monitor.firstAt(0, resetAt);
        services.waveOutUnprepareHeader(hwo, &header, sizeof header);
        std::printf("round %d: volume change heard after %.1f ms, reset silent after %.1f ms\n",
                    round, volume, reset);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    services.waveOutClose(hwo);
    return 0;
}
