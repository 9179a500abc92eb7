// One second of stereo at 44100 Hz analysed per iteration: a clean recording, and one with a
// gap, a skip and a click (each break costs two local fits). Run with
// --benchmark_repetitions=10 --benchmark_report_aggregates_only=true for medians.

#include "signal_analysis.h"
#include "volume_gain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vantor::analysis::AnalyzeRecording;
using vantor::analysis::PlayedTone;

std::vector<int16_t> Recording(const PlayedTone& tone, bool broken) {
    std::vector<int16_t> block(2 * MaxSampleFrames, 0);
    SynthesizeTone(tone.sampleRate, std::to_string(tone.frequency), std::to_string(tone.amplitude),
                   tone.channels, std::span<int16_t, 2 * MaxSampleFrames>(block));
    std::vector<int16_t> out(2000, 0);
    out.insert(out.end(), block.begin(), block.begin() + 2 * (tone.sampleRate - 1000));
    if (broken) {
        std::fill(out.begin() + 2 * 10000, out.begin() + 2 * 10044, int16_t{0});
        out.erase(out.begin() + 2 * 20000, out.begin() + 2 * 20050);
        out[2 * 30000] = static_cast<int16_t>(out[2 * 30000] + 3000);
    }
    return out;
}

void Analyse(benchmark::State& state, bool broken) {
    PlayedTone tone;
    tone.frequency = 997;
    const std::vector<int16_t> recording = Recording(tone, broken);
    for (auto _ : state) {
        auto analysis = AnalyzeRecording(recording, {tone.sampleRate, 2}, tone);
        benchmark::DoNotOptimize(analysis);
    }
}

void CleanSecond(benchmark::State& state) {
    Analyse(state, false);
}
void BrokenSecond(benchmark::State& state) {
    Analyse(state, true);
}

} // namespace

BENCHMARK(CleanSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BrokenSecond)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
