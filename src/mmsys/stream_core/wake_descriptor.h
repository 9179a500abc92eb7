// The caller's wake-up of a stream's thread: an eventfd that stays ready until the thread has
// read it, so no wake-up is lost between two of its waits, whether it sleeps in poll on a
// device's descriptors or in a sound server's main loop.
#pragma once

namespace vantor {

class WakeDescriptor {
public:
    WakeDescriptor(); // valid() tells whether it could be made
    ~WakeDescriptor();
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void wake();
    // Reads what wakes have come, so the next wait sleeps.
    void clear();
    // Sleeps `millis`, or less if woken.
    void sleep(int millis) const;

private:
    int fd_;
};

} // namespace vantor
