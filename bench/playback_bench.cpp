// Playback costs on a paced sound-server device: `pulse`, or the PCM named by VANTOR_BENCH_PCM
// (PULSE_SERVER picks the server behind `pulse`), or the server's sink named by
// VANTOR_BENCH_SINK; run under `source scripts/audio-env`.
//   cpu_percent   process CPU time per second of looped sound, in percent of one core
//   first frame   waveOutWrite until the playback thread has handed the first frames to ALSA
//   reset         waveOutReset until it returns (writing stopped, MM_WOM_DONE posted)
#include "linux_services.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures the CPU cost, the start delay and the reset time of a looped one-second block. Each
// benchmark builds its own ServerPlayback, which opens the device and points a header at the tone;
// write() then queues that header, and the destructor resets and closes. Times are taken by hand
// with the steady clock and passed to SetIterationTime. CPU time is user plus system time of the
// whole process, so work done on its other threads is counted too.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<std::int16_t> OneSecondTone() {
    std::vector<std::int16_t> samples(44100 * 2);
    for (int i = 0; i < 44100; ++i) {
        // 441 Hz gives 44100 / 441 = 100 frames a period, so the block holds exactly 441 whole
        // periods and its end joins its start without a jump when looped.
        const auto s = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 441.0 * i / 44100));
        samples[2 * i] = s;
        samples[2 * i + 1] = s;
    }
    return samples;
}

// One open device with the tone block prepared.
struct ServerPlayback {
    vantor::LinuxServices services;
    RecordingTarget target;
    std::vector<std::int16_t> samples = OneSecondTone();
    WAVEHDR header{};
    HWAVEOUT hwo = nullptr;
    bool ok = false;

    ServerPlayback() {
        // VANTOR_BENCH_SINK names a sound server's sink, played on through libpulse; else
        // VANTOR_BENCH_PCM names an ALSA PCM.
        const char* chosenSink = std::getenv("VANTOR_BENCH_SINK");
        const std::string sink = chosenSink != nullptr ? chosenSink : "";
        const char* chosen = std::getenv("VANTOR_BENCH_PCM");
        const std::string pcm = chosen != nullptr && *chosen != '\0' ? chosen : "pulse";
        const UINT count = services.waveOutGetNumDevs();
        // count stands for "not found", as valid ids end at count - 1. The search does not stop at
        // a match, so with two devices of the same name the later one is used.
        UINT id = count;
        for (UINT i = 0; i < count; ++i) {
            if (sink.empty() ? services.outputPcmName(i) == pcm
                             : services.outputServerDevice(i) == sink) {
                id = i;
            }
        }
        const WAVEFORMATEX format = StereoFormat(44100);
        // The id is tested first, so an unmatched name never reaches waveOutOpen; ok then stays
        // false and the destructor leaves the device calls out.
        ok =
            id < count && services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW) == 0;
        // The header borrows the vector's memory: samples must not be resized while the block is
        // queued. Its length is 44100 frames of 4 bytes, 176400 bytes.
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = 44100 * 4;
    }
    // Runs before the members are destroyed, so the tone, the header and the target still exist
    // while the device is stopped. The reset comes first because a block still playing cannot be
    // unprepared.
    ~ServerPlayback() {
        if (ok) {
            services.waveOutReset(hwo);
            services.waveOutUnprepareHeader(hwo, &header, sizeof header);
            services.waveOutClose(hwo);
        }
    }
    // Assigning dwFlags wipes what an earlier playback left there, so the header is prepared again
    // on each call. If preparing fails, nothing is queued and the result is false.
    bool write(DWORD flags, DWORD loops) {
        header.dwFlags = flags;
        header.dwLoops = loops;
        return services.waveOutPrepareHeader(hwo, &header, sizeof header) == 0 &&
               services.waveOutWrite(hwo, &header, sizeof header) == 0;
    }
};

// 36000 loops of a one-second block last ten hours, so the sound outlives the measurement. This
// thread only sleeps meanwhile, which leaves the playback work as nearly all the CPU time counted.
void BM_LoopedCpu(benchmark::State& state) {
    ServerPlayback playback;
    if (!playback.ok || !playback.write(WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000)) {
        state.SkipWithError("cannot play on the device (is scripts/audio-env sourced?)");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // past the start-up
    const double seconds = static_cast<double>(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu = ProcessCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        state.SetIterationTime(wall);
        // Divides by the measured time, not the requested one, since a sleep may overrun. For
        // example, 0.25 s of CPU time over 10 s gives 2.5 percent.
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
    // Any post by now is taken as a sign that the block came back before its loops were done,
    // which makes the CPU figure cover partly silent time.
    state.counters["posts_while_looping"] = static_cast<double>(playback.target.posts().size());
    if (!playback.target.posts().empty()) {
        state.SetLabel("the loop ended early: " + playback.services.lastAlsaError(playback.hwo));
    }
}
// The argument is the number of seconds slept in the single iteration.
BENCHMARK(BM_LoopedCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FirstFrame(benchmark::State& state) {
    ServerPlayback playback;
    if (!playback.ok) {
        state.SkipWithError("cannot open the device");
        return;
    }
    for (auto _ : state) {
        // The count is read before the write and compared for change, so it need not start at zero
        // in each iteration.
        const std::uint64_t before = playback.services.framesWritten(playback.hwo);
        const auto start = Clock::now();
        if (!playback.write(WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000)) {
            state.SkipWithError("write failed");
            return;
        }
        // Yields instead of sleeping, so that no sleep interval is added to a delay that may be
        // very short.
        while (playback.services.framesWritten(playback.hwo) == before) {
            std::this_thread::yield();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Falls after the time is recorded, so it is not part of the figure; it ends the loop so
        // that the next iteration can queue the same header.
        playback.services.waveOutReset(playback.hwo);
    }
}
BENCHMARK(BM_FirstFrame)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Reset(benchmark::State& state) {
    ServerPlayback playback;
    if (!playback.ok) {
        state.SkipWithError("cannot open the device");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!playback.write(WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000)) {
            state.SkipWithError("write failed");
            return;
        }
        // Gives playback time to get going, so the reset interrupts running sound. The reported
        // time is the manual one, so neither this sleep nor the write enters it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        state.ResumeTiming();
        const auto start = Clock::now();
        playback.services.waveOutReset(playback.hwo);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["posts"] = static_cast<double>(playback.target.posts().size());
}
BENCHMARK(BM_Reset)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
