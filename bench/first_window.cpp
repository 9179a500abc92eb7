// The time from starting a program to its first window on the screen: watches the X display for
// the first top-level window that is mapped, starts the program, prints the milliseconds between
// the two, and ends the program.
// Usage: first_window program [argument ...]
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A program that shows nothing within this long is reported as failed.
constexpr auto kGiveUp = std::chrono::seconds(30);

// Waits for a top-level window to be mapped; menus and tooltips (override-redirect) do not count.
bool WaitForMap(Display* display, Clock::time_point deadline) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        poll(&connection, 1, static_cast<int>(left.count()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_window program [argument ...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_window: no X display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "first_window: cannot start %s\n", argv[1]);
        return 2;
    }
    const bool shown = WaitForMap(display, start + kGiveUp);
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    if (!shown) {
        std::fprintf(stderr, "first_window: %s showed no window\n", argv[1]);
        return 1;
    }
    std::printf("%.1f\n", elapsed.count());
    return 0;
}
