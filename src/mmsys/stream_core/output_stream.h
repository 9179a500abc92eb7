// One open output as the services see it, whichever backend plays it: the front that the
// services call, over the block hand-over with the stream's own thread. Every call that can
// block inside a device's plugin or a sound server runs on that thread; the caller's thread
// waits for it only a bounded time.
//
// What a backend may assume: the services have checked the handle and that the header is
// there and whole; prepare, unprepare and write have checked the header's flags and length;
// every call comes from the caller's one thread.
#pragma once

#include "block_hand_over.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vantor {

class OutputStream {
public:
    // How long the caller's thread waits for the stream's thread to stop a block or to close.
    // A sound server that stops answering never returns from a plugin call (a drop, a drain, a
    // close); the caller gives up on it after this. A reset that gave up marks the thread as
    // not answering, and the close after it does not wait again: Stop and the close that
    // follows its message cost one wait between them, on every backend.
    static constexpr std::chrono::milliseconds kAnswerWait{250};

    // Stops the thread without touching a header or posting, and lets it close the device.
    // Waits at most until the deadline of beginClose(); a thread that is still inside a library
    // call then is left to finish on its own, with everything it uses.
    virtual ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Asks the thread to stop and close, without waiting: several streams then close at once.
    void beginClose();

    MMRESULT prepare(WAVEHDR& header);
    MMRESULT unprepare(WAVEHDR& header);
    MMRESULT write(WAVEHDR& header);
    // Stops the block at once; returns once the thread has stopped it and the block's one
    // message is out, or, if the thread does not answer in time, after posting it itself.
    void reset();
    bool busy();
    // The services' output level has changed.
    virtual void volumeChanged() {}
    // The caller named what the stream plays; a stream the system shows by a name takes it, the
    // others ignore it.
    virtual void nameChanged(const std::string& /*name*/) {}

    // Frames handed to the device or server since the stream was opened.
    std::uint64_t framesWritten() const;
    // The library's text for the last failure on this stream.
    std::string lastError();
    // What ended the last completed block early, in plain words; empty when it played to its
    // end or was reset.
    std::string blockFailure();

    // Closes without waiting for the thread at all: it is held inside a library call.
    void giveUp();

protected:
    // `handOver` lives as long as the thread that serves it.
    OutputStream(std::shared_ptr<BlockHandOver> handOver, std::thread thread);
    BlockHandOver& handOver() { return *handOver_; }

private:
    std::shared_ptr<BlockHandOver> handOver_;
    std::thread thread_;
    std::chrono::steady_clock::time_point closeDeadline_{};
    bool closing_ = false;
};

} // namespace vantor
