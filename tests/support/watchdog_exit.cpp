// Linked into every test program of the sanitized build. Qt's test library ends its watchdog
// thread with a wait that returns before the thread's own exit has released the thread's data;
// a leak check at process exit that comes inside that window reports the data as leaked. The
// handler below runs before the leak check (it is registered after it) and waits, for at most a
// few seconds, until the watchdog thread is gone.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr auto kWatchdogExitWait = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

bool WatchdogThreadRuns() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "QtTest Watchdog") {
            return true;
        }
    }
    return false;
}

void WaitForWatchdogExit() {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdogExitWait;
    while (WatchdogThreadRuns() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
}

[[maybe_unused]] const int kRegistered = std::atexit(WaitForWatchdogExit);

} // namespace
