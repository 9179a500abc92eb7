// How soon a recording of a sink's monitor through libpulse gives sound: from waveInStart to the
// arrival of the first frame while a block loops on the sink (the monitor's own delay), and, with
// the recording running, from waveOutWrite of a looped block to the arrival of its first frame
// (the sink's delay added). The sink is VANTOR_BENCH_SINK (default vantor_null); PULSE_SERVER
// picks the server. Each figure is the time the first buffer holding a sounding frame came back,
// less the frames after that one in the buffer; buffers are 16 frames (0.4 ms) long.
// Usage: capture_latency [runs]   (run under scripts/audio-env)
#include "linux_services.h"
#include "stereo_format.h"
#include "test_blocks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBufferFrames = 16;

// Notes when the first sounding frame arrived.
class FirstSound final : public MessageTarget {
public:
    void postMessage(UINT, HWAVEOUT, WAVEHDR*) override {}
    void postInputMessage(UINT msg, HWAVEIN, WAVEHDR* header) override {
        if (msg != MM_WIM_DATA || header == nullptr) {
            return;
        }
        const auto now = Clock::now();
        const std::uint32_t frames = header->dwBytesRecorded / 4;
        for (std::uint32_t f = 0; f < frames; ++f) {
            std::int32_t frame = 0;
            std::memcpy(&frame, header->lpData + std::size_t{f} * 4, 4);
            if (frame != 0) {
                std::lock_guard lock(mutex_);
                if (!at_) {
                    at_ = now - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(double(frames - 1 - f) / kRate));
                }
                return;
            }
        }
    }
    std::optional<Clock::time_point> at() {
        std::lock_guard lock(mutex_);
        return at_;
    }

private:
    std::mutex mutex_;
    std::optional<Clock::time_point> at_;
};

// A recording of the monitor with three seconds of short buffers queued.
class Recording {
public:
    Recording(vantor::LinuxServices& services, UINT id) : services_(services) {
        const WAVEFORMATEX format = StereoFormat(kRate);
        if (services_.waveInOpen(&hwi_, id, &format, &target, 0, CALLBACK_WINDOW) != 0) {
            hwi_ = nullptr;
            return;
        }
        memory_.assign(std::size_t{3} * kRate * 4, '\0');
        for (std::size_t offset = 0; offset < memory_.size(); offset += kBufferFrames * 4) {
            WAVEHDR& header = headers_.emplace_back();
            header.lpData = memory_.data() + offset;
            header.dwBufferLength = kBufferFrames * 4;
            services_.waveInPrepareHeader(hwi_, &header, sizeof header);
            services_.waveInAddBuffer(hwi_, &header, sizeof header);
        }
    }
    ~Recording() {
        if (hwi_ != nullptr) {
            services_.waveInReset(hwi_);
            for (WAVEHDR& header : headers_) {
                services_.waveInUnprepareHeader(hwi_, &header, sizeof header);
            }
            services_.waveInClose(hwi_);
        }
    }
    bool open() const { return hwi_ != nullptr; }
    void start() { services_.waveInStart(hwi_); }
    // Milliseconds from `since` to the first sounding frame; -1 if none came within 2 s.
    double soundAfter(Clock::time_point since) {
        const auto end = since + std::chrono::seconds(2);
        while (Clock::now() < end) {
            if (const auto at = target.at()) {
                return std::chrono::duration<double, std::milli>(*at - since).count();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    FirstSound target;

private:
    vantor::LinuxServices& services_;
    HWAVEIN hwi_ = nullptr;
    std::vector<char> memory_;
    std::deque<WAVEHDR> headers_;
};

// A block looped on the sink until it is destroyed.
class Loop {
public:
    Loop(vantor::LinuxServices& services, UINT id) : services_(services) {
        const WAVEFORMATEX format = StereoFormat(kRate);
        if (services_.waveOutOpen(&hwo_, id, &format, nullptr, 0, 0) != 0) {
            hwo_ = nullptr;
            return;
        }
        header_ = Header(block_, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
        services_.waveOutPrepareHeader(hwo_, &header_, sizeof header_);
    }
    ~Loop() {
        if (hwo_ != nullptr) {
            services_.waveOutReset(hwo_);
            services_.waveOutUnprepareHeader(hwo_, &header_, sizeof header_);
            services_.waveOutClose(hwo_);
        }
    }
    bool open() const { return hwo_ != nullptr; }
    void play() { services_.waveOutWrite(hwo_, &header_, sizeof header_); }

private:
    vantor::LinuxServices& services_;
    std::vector<std::int16_t> block_ = PatternBlock(kRate);
    WAVEHDR header_{};
    HWAVEOUT hwo_ = nullptr;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char* chosen = std::getenv("VANTOR_BENCH_SINK");
    const std::string sink = chosen != nullptr && *chosen != '\0' ? chosen : "vantor_null";
    vantor::LinuxServices services;
    UINT output = services.waveOutGetNumDevs();
    for (UINT id = 0; id < services.waveOutGetNumDevs(); ++id) {
        if (services.outputServerDevice(id) == sink) {
            output = id;
        }
    }
    UINT input = services.waveInGetNumDevs();
    for (UINT id = 0; id < services.waveInGetNumDevs(); ++id) {
        if (services.inputServerDevice(id) == sink + ".monitor") {
            input = id;
        }
    }
    if (output == services.waveOutGetNumDevs() || input == services.waveInGetNumDevs()) {
        std::fprintf(stderr, "capture_latency: no sink %s with its monitor\n", sink.c_str());
        return 1;
    }

    std::vector<double> fromStart;
    std::vector<double> fromWrite;
    for (int run = 0; run < runs; ++run) {
        double started = -1;
        {
            Loop loop(services, output);
            Recording recording(services, input);
            if (!loop.open() || !recording.open()) {
                std::fprintf(stderr, "capture_latency: cannot open the sink or its monitor\n");
                return 1;
            }
            loop.play();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto at = Clock::now();
            recording.start();
            started = recording.soundAfter(at);
        }
        double written = -1;
        {
            Loop loop(services, output);
            Recording recording(services, input);
            if (!loop.open() || !recording.open()) {
                std::fprintf(stderr, "capture_latency: cannot open the sink or its monitor\n");
                return 1;
            }
            recording.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto at = Clock::now();
            loop.play();
            written = recording.soundAfter(at);
        }
        std::printf("run %d: waveInStart to the first frame %.1f ms, waveOutWrite to its first "
                    "frame recorded %.1f ms\n",
                    run, started, written);
        fromStart.push_back(started);
        fromWrite.push_back(written);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("median of %d: waveInStart to the first frame %.1f ms, waveOutWrite to its first "
                "frame recorded %.1f ms\n",
                runs, Median(fromStart), Median(fromWrite));
    return 0;
}
