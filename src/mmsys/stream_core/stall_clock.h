// The one stall clock of every stream: a device or sound server that takes no frames for
// kStallTime while a block plays is treated as gone, and the block ends with a failure.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace vantor {

// Long enough that a busy machine, a server's graph restart or a device that frees room in
// large steps never trips it; short enough that a user who pressed Play hears of the fault.
inline constexpr std::chrono::milliseconds kStallTime{2000};

// The stall in words, for the failure's detail: "took no sound for 2 s".
inline std::string StallText() {
    return "took no sound for " + std::to_string(kStallTime.count() / 1000) + " s";
}

class StallClock {
public:
    using Clock = std::chrono::steady_clock;

    // Frames were taken: the clock starts again.
    void progressed() { lastProgress_ = Clock::now(); }
    // The device's sound server answered though it took nothing: it is there, and the clock
    // starts again.
    void answered() { progressed(); }
    bool stalled() const { return Clock::now() - lastProgress_ > kStallTime; }
    // How long until a stall would be due; zero when it is.
    std::chrono::milliseconds untilStall() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lastProgress_ + kStallTime - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

private:
    Clock::time_point lastProgress_ = Clock::now();
};

} // namespace vantor
