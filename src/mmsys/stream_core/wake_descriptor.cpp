/*
 * Wraps a non-blocking eventfd: wakes add up in its counter until one clear takes them all.
 */
#include "wake_descriptor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vantor {

WakeDescriptor::WakeDescriptor() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeDescriptor::~WakeDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void WakeDescriptor::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

// The read zeroes the whole count; with no wake pending it fails at once instead of blocking.
void WakeDescriptor::clear() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
}

void WakeDescriptor::sleep(int millis) const {
    pollfd wakeUp{fd_, POLLIN, 0};
    poll(&wakeUp, 1, millis);
}

} // namespace vantor
