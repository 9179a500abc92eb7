// One 44100-frame block per iteration, fast path and plain extended-precision loop side by
// side. Run with --benchmark_repetitions=10 --benchmark_report_aggregates_only=true for medians.
// The counter "allocations" is the number of heap allocations per block (expected 0).

#include "tone.h"
#include "tone_rule.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long>& AllocationCount() {
    static std::atomic<long> count{0};
    return count;
}

using Synthesis = void (*)(int32_t, std::string_view, std::string_view, ChannelChoice,
                           std::span<int16_t, 2 * MaxSampleFrames>);

void RunBlocks(benchmark::State& state, Synthesis synthesize, const char* frequency) {
    std::vector<int16_t> buffer(2 * MaxSampleFrames);
    std::span<int16_t, 2 * MaxSampleFrames> samples(buffer.data(), buffer.size());
    long allocations = 0;
    for (auto _ : state) {
        const long before = AllocationCount().load();
        synthesize(44100, frequency, "32000", ChannelChoice::Both, samples);
        allocations += AllocationCount().load() - before;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void Fast(benchmark::State& state, const char* frequency) {
    RunBlocks(state, SynthesizeTone, frequency);
}

void Extended(benchmark::State& state, const char* frequency) {
    RunBlocks(state, SynthesizeToneExact, frequency);
}

} // namespace

// Counts every allocation of the process. The replaced new and delete are a matched pair over
// malloc and free, which GCC's pairing check cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    AllocationCount().fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

// 250 Hz is the default tone; 11025 Hz puts every other frame on a crest where the product
// sits on a whole number, the most fallbacks a rate-dividing frequency gives; 1000003 Hz has
// large phases that take the sine's slow argument reduction.
BENCHMARK_CAPTURE(Fast, 250Hz, "250")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extended, 250Hz, "250")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, 440Hz, "440")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extended, 440Hz, "440")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, 11025Hz, "11025")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extended, 11025Hz, "11025")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, 1000003Hz, "1000003")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extended, 1000003Hz, "1000003")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
