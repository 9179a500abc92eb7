// How a stream's front lets go of its thread once it has asked it to exit and waited its bound.
#pragma once

#include <thread>

namespace vantor {

// Joins a thread that has exited; one still held in a library call (a server that stopped
// answering) is left to close its device on its own if that call ever returns.
inline void EndStreamThread(std::thread& thread, bool exited) {
    if (!thread.joinable()) {
        return;
    }
    if (exited) {
        thread.join();
    } else {
        thread.detach();
    }
}

} // namespace vantor
