// What a sound server does with a request to replace sound that a stream has queued but the
// sink has not played yet. A stream on the sink queues 500 ms of one value (A); once A is heard
// on the sink's monitor for 100 ms, the rest is replaced by another value (B) in one of three
// ways, and the monitor tells how long A still sounded:
//   append         B written after A (no replacement: the control)
//   seek-on-read   B written at the server's read index (PA_SEEK_RELATIVE_ON_READ, offset 0)
//   flush          the queue dropped (pa_stream_flush), then B written
//   absolute       B written at an absolute index 20 ms past the read index that a fresh timing
//                  update reports (PA_SEEK_ABSOLUTE): what keeps a looped tone's phase
// Usage: pulse_replace [sink]   (PULSE_SERVER picks the server; run under scripts/audio-env)
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Plays one value and then another on a stream while a second stream records the sink's monitor,
// and counts in the recording how long each value sounded. main connects one context and calls
// RunMode once per mode; each call makes its own two streams and prints one line. The callbacks
// run on the mainloop's thread with its lock held, and the main thread takes the same lock for its
// stream calls and for reading the recording. Waiting on the loop releases that lock until a
// callback signals.
constexpr unsigned kRate = 44100;
// The two values differ from each other and from silence, and Count looks for exact matches. The
// sink therefore has to pass samples unchanged: a volume below full would leave both counts at
// zero.
constexpr std::int16_t kA = 1000;
constexpr std::int16_t kB = 2000;

// The loop and context last for the whole run, the two streams for one mode. recorded is filled on
// the loop's thread, so read it only with the loop's lock held.
struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* player = nullptr;
    pa_stream* recorder = nullptr;
    std::vector<std::int16_t> recorded; // left channel only
};

// Wakes the waiting thread without saying what happened, so each wait sits in a loop that checks
// the state again.
void Signal(void* userdata) {
    pa_threaded_mainloop_signal(static_cast<Probe*>(userdata)->loop, 0);
}
void OnContext(pa_context*, void* userdata) {
    Signal(userdata);
}
void OnStream(pa_stream*, void* userdata) {
    Signal(userdata);
}
void OnSuccess(pa_stream*, int, void* userdata) {
    Signal(userdata);
}

// Takes all fragments that are ready. Each peek that returned bytes must be followed by a drop, or
// the next peek would return the same fragment.
void OnRead(pa_stream* s, std::size_t, void* userdata) {
    auto& probe = *static_cast<Probe*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
        // No bytes means that the buffer is empty, and then there is nothing to drop.
        if (bytes == 0) {
            break;
        }
        const std::size_t frames = bytes / 4;
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t left = 0;
            // Null data with a non-zero size is a hole in the recording. It is stored as zeros, so
            // that an index in recorded still measures time.
            if (data != nullptr) {
                std::memcpy(&left, static_cast<const char*>(data) + i * 4, 2);
            }
            probe.recorded.push_back(left);
        }
        pa_stream_drop(s);
    }
}

// Call with the loop's lock held: the wait gives it up so that the state callback can run, and
// takes it back before returning. False means that the stream failed or was terminated.
bool WaitState(Probe& probe, pa_stream* stream) {
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(probe.loop);
    }
}

// Counts frames, as recorded holds one sample per frame: 4410 matches are 100 ms.
std::size_t Count(const Probe& probe, std::int16_t value) {
    std::size_t n = 0;
    for (std::int16_t s : probe.recorded) {
        n += s == value;
    }
    return n;
}

void RunMode(Probe& probe, const std::string& sink, const char* mode) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_threaded_mainloop_lock(probe.loop);
    probe.recorded.clear();
    probe.recorder = pa_stream_new(probe.context, "monitor", &spec, nullptr);
    pa_stream_set_state_callback(probe.recorder, &OnStream, &probe);
    pa_stream_set_read_callback(probe.recorder, &OnRead, &probe);
    pa_buffer_attr recordAttr{};
    recordAttr.maxlength = static_cast<std::uint32_t>(-1);
    recordAttr.fragsize = kRate * 4 / 100; // 10 ms
    pa_stream_connect_record(probe.recorder, (sink + ".monitor").c_str(), &recordAttr,
                             PA_STREAM_ADJUST_LATENCY);
    probe.player = pa_stream_new(probe.context, "replace", &spec, nullptr);
    pa_stream_set_state_callback(probe.player, &OnStream, &probe);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 44100 * 4 / 2 = 88200 bytes, exactly the size of A, so the server asks for enough to take
    // the whole of A at once. The fields set to -1 are left to the server.
    attr.tlength = kRate * 4 / 2; // 500 ms
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    pa_stream_connect_playback(probe.player, sink.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr,
                               nullptr);
    if (!WaitState(probe, probe.recorder) || !WaitState(probe, probe.player)) {
        std::printf("%s: the streams did not connect: %s\n", mode,
                    pa_strerror(pa_context_errno(probe.context)));
        pa_threaded_mainloop_unlock(probe.loop);
        return;
    }
    // kRate / 2 * 2 is 22050 frames times two channels: 44100 samples, 88200 bytes, 500 ms.
    const std::vector<std::int16_t> a(kRate / 2 * 2, kA);
    const std::vector<std::int16_t> b(kRate / 2 * 2, kB);
    // Without a free callback libpulse copies the data, so the vectors need not outlive the
    // playback.
    pa_stream_write(probe.player, a.data(), a.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
    // The lock has to be free during the polling below, or OnRead could never add what is being
    // counted.
    pa_threaded_mainloop_unlock(probe.loop);

    // Until A has sounded for 100 ms on the monitor.
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        pa_threaded_mainloop_lock(probe.loop);
        const std::size_t heard = Count(probe, kA);
        pa_threaded_mainloop_unlock(probe.loop);
        // 4410 frames are 100 ms. If A is not heard within five seconds the mode goes on all the
        // same, with whatever count it has.
        if (heard >= kRate / 10 || Clock::now() > giveUp) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pa_threaded_mainloop_lock(probe.loop);
    // Counted again under the lock that is kept for the replacement, so frames that arrived since
    // the last poll are not charged to the time after it.
    const std::size_t before = Count(probe, kA);
    const std::string which(mode);
    if (which == "append") {
        pa_stream_write(probe.player, b.data(), b.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
    } else if (which == "seek-on-read") {
        // What the server has already passed on to the sink lies before the read index and still
        // sounds; only the rest of A is overwritten.
        pa_stream_write(probe.player, b.data(), b.size() * 2, nullptr, 0, PA_SEEK_RELATIVE_ON_READ);
    } else if (which == "absolute") {
        // The stream's timing data is a stored copy, so a fresh one is requested and its reply
        // awaited before the index is used.
        pa_operation* update = pa_stream_update_timing_info(probe.player, &OnSuccess, &probe);
        while (update != nullptr && pa_operation_get_state(update) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(probe.loop);
        }
        if (update != nullptr) {
            pa_operation_unref(update);
        }
        const pa_timing_info* timing = pa_stream_get_timing_info(probe.player);
        const std::int64_t at =
            timing != nullptr && !timing->read_index_corrupt ? timing->read_index : 0;
        // 44100 * 4 / 50 = 3528 bytes, or 882 frames, is 20 ms and keeps the position on a frame
        // boundary. With a read index of 35280, B starts at 38808 and A sounds up to there.
        pa_stream_write(probe.player, b.data(), b.size() * 2, nullptr, at + kRate * 4 / 50,
                        PA_SEEK_ABSOLUTE);
    } else {
        // The reply is not awaited: the server handles requests of one connection in order, so the
        // write below lands after the flush. Dropping the reference does not cancel the operation.
        pa_operation* flush = pa_stream_flush(probe.player, nullptr, nullptr);
        if (flush != nullptr) {
            pa_operation_unref(flush);
        }
        pa_stream_write(probe.player, b.data(), b.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
    }
    // Completes once the server has played what is queued, so the counts below cover all of B.
    pa_operation* drain = pa_stream_drain(probe.player, &OnSuccess, &probe);
    while (drain != nullptr && pa_operation_get_state(drain) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(probe.loop);
    }
    if (drain != nullptr) {
        pa_operation_unref(drain);
    }
    pa_threaded_mainloop_unlock(probe.loop);
    // Slept without the lock, so that OnRead can still store the tail that is on its way through
    // the monitor.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the monitor's latency
    pa_threaded_mainloop_lock(probe.loop);
    const std::size_t aTotal = Count(probe, kA);
    const std::size_t bTotal = Count(probe, kB);
    // Silence between the last A and the first B.
    std::size_t lastA = 0;
    // The size serves as "no B found". lastA moves on with each A, while firstB is set once.
    std::size_t firstB = probe.recorded.size();
    for (std::size_t i = 0; i < probe.recorded.size(); ++i) {
        if (probe.recorded[i] == kA) {
            lastA = i;
        }
        if (probe.recorded[i] == kB && firstB == probe.recorded.size()) {
            firstB = i;
        }
    }
    const double ms = 1000.0 / kRate;
    // Frames times ms gives the durations: with 4410 A frames before and 8820 in all, A sounded
    // 200.0 ms, 100.0 of them after the replacement. The gap counts the frames strictly between,
    // so lastA 9999 and firstB 10020 give 20 frames, 0.5 ms. It is -1 when a B came before the
    // last A.
    std::printf("%-13s A heard %6.1f ms of 500 queued; %6.1f ms of it after the replacement "
                "(issued at %5.1f ms); gap before B %6.1f ms; B heard %6.1f ms\n",
                mode, aTotal * ms, (aTotal - before) * ms, before * ms,
                firstB > lastA ? (firstB - lastA - 1) * ms : -1.0, bTotal * ms);
    pa_stream_disconnect(probe.player);
    pa_stream_unref(probe.player);
    pa_stream_disconnect(probe.recorder);
    pa_stream_unref(probe.recorder);
    pa_threaded_mainloop_unlock(probe.loop);
}

} // namespace

int main(int argc, char** argv) {
    const std::string sink = argc > 1 ? argv[1] : "vantor_null";
    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    probe.context = pa_context_new(pa_threaded_mainloop_get_api(probe.loop), "pulse_replace");
    pa_context_set_state_callback(probe.context, &OnContext, &probe);
    // Taken before the thread starts, so no callback can run until this thread waits and no state
    // change is missed.
    pa_threaded_mainloop_lock(probe.loop);
    if (pa_threaded_mainloop_start(probe.loop) < 0 ||
        pa_context_connect(probe.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "pulse_replace: no server\n");
        return 1;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(probe.context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::fprintf(stderr, "pulse_replace: %s\n",
                         pa_strerror(pa_context_errno(probe.context)));
            return 1;
        }
        pa_threaded_mainloop_wait(probe.loop);
    }
    pa_threaded_mainloop_unlock(probe.loop);
    for (const char* mode : {"append", "seek-on-read", "flush", "absolute"}) {
        RunMode(probe, sink, mode);
    }
    // The loop's thread is still running here, so the context may only be touched under the lock.
    pa_threaded_mainloop_lock(probe.loop);
    pa_context_disconnect(probe.context);
    pa_context_unref(probe.context);
    pa_threaded_mainloop_unlock(probe.loop);
    // Stopping waits for the loop's thread to end, and that thread needs the lock to finish;
    // calling this with the lock held would deadlock.
    pa_threaded_mainloop_stop(probe.loop);
    pa_threaded_mainloop_free(probe.loop);
    return 0;
}
