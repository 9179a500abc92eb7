#include "input_stream.h"

#include "header_rules.h"
#include "open_handshake.h"
#include "plain_failure.h"
#include "stall_clock.h"
#include "thread_end.h"
#include "wake_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace vantor {

// What the caller's thread and the stream's thread share.
// - Every member is read and written under `mutex`, except the wake descriptor, the open's
//   handshake (its own lock: the thread reports the open once, the caller waits for it once) and
//   the constants set before the thread starts.
// - The caller adds buffers, starts, stops and resets; the thread fills buffers and ends a
//   recording that failed. Buffers are filled, marked and posted under the lock only, so either
//   side may return them and the messages keep the queue's order.
// - `generation` names the current run: a start makes a new one, and frames the thread read
//   for an older run are dropped.
struct InputState {
    InputState(MessageTarget* target, HWAVEIN handle, std::uint32_t frameBytes)
        : target(target), handle(handle), frameBytes(frameBytes) {}

    // Marks the head buffer done and posts its one message (under `mutex`).
    void returnHead() {
        WAVEHDR* header = queue.front();
        queue.pop_front();
        MarkDone(*header);
        if (target != nullptr) {
            target->postInputMessage(MM_WIM_DATA, handle, header);
        }
    }
    void returnAll() {
        while (!queue.empty()) {
            returnHead();
        }
    }

    MessageTarget* const target;
    const HWAVEIN handle;
    const std::uint32_t frameBytes;
    WakeDescriptor wakeDescriptor;
    OpenHandshake open;

    std::mutex mutex;
    std::condition_variable changed; // run started or stopped, exit asked, exited
    std::deque<WAVEHDR*> queue;
    bool running = false;
    bool exit = false;
    bool exited = false;
    std::uint64_t generation = 0;
    std::uint64_t framesRecorded = 0;
    std::string failure;
    std::string lastError;
};

namespace {

// A failed recording in the user's words: as an output's, but it is sound coming in that stopped.
std::string PlainInputFailure(int error) {
    if (-error == ETIMEDOUT) {
        return "The audio device stopped giving sound.";
    }
    return PlainFailure(error);
}

// Frames read in one go: 20 ms at 44100 Hz, so a stop or a reset is never far behind.
constexpr std::uint32_t kChunkFrames = 882;
constexpr int kReadWaitMs = 100;

class CaptureThread {
public:
    CaptureThread(std::shared_ptr<InputState> state, CaptureOpener opener)
        : state_(std::move(state)), opener_(std::move(opener)) {}

    void operator()() {
        std::unique_ptr<CaptureDevice> device;
        std::string detail;
        MMRESULT result = MMSYSERR_NOMEM;
        try {
            result = opener_(device, detail);
        } catch (...) {
            detail = "opening the input failed";
        }
        if (result != MMSYSERR_NOERROR) {
            markExited(); // before the report: the caller's failed open then joins at once
        }
        state_->open.report(result, detail);
        if (result == MMSYSERR_NOERROR) {
            record(*device);
            device.reset();
        }
        markExited();
    }

private:
    void record(CaptureDevice& device) {
        InputState& s = *state_;
        std::vector<char> chunk(std::size_t{kChunkFrames} * s.frameBytes);
        std::uint64_t deviceRun = 0; // the run the device captures for; 0 while stopped
        StallClock stall;
        for (;;) {
            s.wakeDescriptor.clear();
            std::uint64_t wanted = 0;
            {
                std::unique_lock lock(s.mutex);
                if (deviceRun == 0) {
                    s.changed.wait(lock, [&] { return s.exit || s.running; });
                }
                if (s.exit) {
                    break;
                }
                wanted = s.running ? s.generation : 0;
            }
            if (wanted != deviceRun) {
                if (deviceRun != 0) {
                    device.stop();
                }
                deviceRun = 0;
                if (wanted != 0) {
                    std::string detail;
                    if (const int error = device.start(detail); error < 0) {
                        end(wanted, error, detail);
                        continue;
                    }
                    deviceRun = wanted;
                    stall.progressed();
                }
                continue;
            }
            std::string detail;
            const long got =
                device.read(chunk.data(), kChunkFrames, s.wakeDescriptor.fd(), kReadWaitMs, detail);
            if (got < 0) {
                end(deviceRun, static_cast<int>(got), detail);
            } else if (got > 0) {
                stall.progressed();
                deliver(deviceRun, chunk.data(), static_cast<std::uint32_t>(got));
            } else if (stall.stalled()) {
                end(deviceRun, -ETIMEDOUT,
                    "no frames came for " + std::to_string(kStallTime.count()) + " ms");
            }
        }
        if (deviceRun != 0) {
            device.stop();
        }
    }

    void markExited() {
        std::lock_guard lock(state_->mutex);
        state_->exited = true;
        state_->changed.notify_all();
    }

    // Copies frames into the queued buffers in order; frames with no buffer to take them are lost.
    void deliver(std::uint64_t run, const char* data, std::uint32_t frames) {
        InputState& s = *state_;
        std::lock_guard lock(s.mutex);
        if (!s.running || s.generation != run) {
            return;
        }
        s.framesRecorded += frames;
        std::size_t left = std::size_t{frames} * s.frameBytes;
        while (left > 0 && !s.queue.empty()) {
            WAVEHDR& header = *s.queue.front();
            const std::size_t room = header.dwBufferLength - header.dwBytesRecorded;
            const std::size_t taken = std::min(room, left);
            std::memcpy(header.lpData + header.dwBytesRecorded, data, taken);
            header.dwBytesRecorded += static_cast<DWORD>(taken);
            data += taken;
            left -= taken;
            if (header.dwBytesRecorded == header.dwBufferLength) {
                s.returnHead();
            }
        }
    }

    // The device failed during `run`: the recording ends, and every buffer goes back.
    void end(std::uint64_t run, int error, const std::string& detail) {
        InputState& s = *state_;
        std::lock_guard lock(s.mutex);
        s.lastError = detail;
        if (!s.running || s.generation != run) {
            return;
        }
        s.running = false;
        s.failure = PlainInputFailure(error);
        s.returnAll();
    }

    std::shared_ptr<InputState> state_;
    CaptureOpener opener_;
};

} // namespace

InputStream::InputStream(std::shared_ptr<InputState> state) : state_(std::move(state)) {}

MMRESULT InputStream::Open(CaptureOpener opener, const WAVEFORMATEX& format, MessageTarget* target,
                           HWAVEIN handle, std::unique_ptr<InputStream>& stream,
                           std::string& detail) {
    std::unique_ptr<InputStream> started;
    MMRESULT result = MMSYSERR_NOERROR;
    try {
        auto state = std::make_shared<InputState>(target, handle, format.nBlockAlign);
        if (!state->wakeDescriptor.valid()) {
            detail = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        started.reset(new InputStream(state));
        started->thread_ = std::thread(CaptureThread(state, std::move(opener)));
    } catch (...) {
        detail = "starting the recording thread failed";
        return MMSYSERR_NOMEM;
    }
    const OpenHandshake::Answer answer =
        started->state_->open.await(OpenHandshake::Clock::now() + kOpenWait, result, detail);
    if (answer == OpenHandshake::Answer::None) {
        detail = NoAnswerText(kOpenWait);
        return MMSYSERR_NODRIVER; // `started` leaves the thread to close the device on its own
    }
    if (answer == OpenHandshake::Answer::Failed) {
        return result;
    }
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_OPEN, handle, nullptr);
    }
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

InputStream::~InputStream() {
    InputState& s = *state_;
    std::unique_lock lock(s.mutex);
    s.exit = true;
    s.running = false;
    s.queue.clear(); // closing touches no header
    s.changed.notify_all();
    s.wakeDescriptor.wake();
    const bool done = s.changed.wait_for(lock, kCloseWait, [&] { return s.exited; });
    lock.unlock();
    EndStreamThread(thread_, done);
}

MMRESULT InputStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(state_->mutex);
    return PrepareHeader(header);
}

MMRESULT InputStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(state_->mutex);
    return UnprepareHeader(header);
}

MMRESULT InputStream::addBuffer(WAVEHDR& header) {
    InputState& s = *state_;
    std::lock_guard lock(s.mutex);
    if (const MMRESULT queueable = CheckQueueable(header); queueable != MMSYSERR_NOERROR) {
        return queueable;
    }
    // Only whole frames are recorded.
    const DWORD usable = header.dwBufferLength - header.dwBufferLength % s.frameBytes;
    if (header.lpData == nullptr || usable == 0) {
        return MMSYSERR_INVALPARAM;
    }
    header.dwBufferLength = usable;
    header.dwBytesRecorded = 0;
    MarkQueued(header);
    s.queue.push_back(&header);
    return MMSYSERR_NOERROR;
}

MMRESULT InputStream::start() {
    InputState& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.running) {
        s.running = true;
        ++s.generation;
        s.failure.clear();
        s.changed.notify_all();
        s.wakeDescriptor.wake();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT InputStream::stop() {
    InputState& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.running) {
        s.running = false;
        s.wakeDescriptor.wake();
    }
    if (!s.queue.empty() && s.queue.front()->dwBytesRecorded > 0) {
        s.returnHead();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT InputStream::reset() {
    InputState& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.running) {
        s.running = false;
        s.wakeDescriptor.wake();
    }
    s.returnAll();
    s.framesRecorded = 0;
    return MMSYSERR_NOERROR;
}

void InputStream::postClosed() {
    if (state_->target != nullptr) {
        state_->target->postInputMessage(MM_WIM_CLOSE, state_->handle, nullptr);
    }
}

bool InputStream::busy() {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty();
}

std::uint64_t InputStream::framesRecorded() {
    std::lock_guard lock(state_->mutex);
    return state_->framesRecorded;
}

std::uint32_t InputStream::frameBytes() const {
    return state_->frameBytes; // set at the open, never changed
}

std::string InputStream::failure() {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

std::string InputStream::lastError() {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

} // namespace vantor
