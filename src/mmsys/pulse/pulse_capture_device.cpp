// Recording on an open record stream: start, stop and the bounded read.
#include "pulse_capture_device.h"

#include <pulse/error.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantor {

// Runs within a turn of the main loop and only notes the loss; the next fault() call turns it into
// -ENODEV.
void PulseCaptureDevice::OnStreamState(pa_stream* s, void* userdata) {
    auto& device = *static_cast<PulseCaptureDevice*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        device.lost_ = true;
    }
}

// The answer to a start's flush comes after everything the server sent before it: that is what
// was captured before the start, and it goes.
void PulseCaptureDevice::OnFlushed(pa_stream*, int success, void* userdata) {
    auto& device = *static_cast<PulseCaptureDevice*>(userdata);
    // The reference is the one start() kept. While it is set, take() hands out nothing, so
    // clearing it lets frames through again, whether or not the server agreed to the flush.
    if (device.flushOperation_ != nullptr) {
        pa_operation_unref(device.flushOperation_);
        device.flushOperation_ = nullptr;
    }
    if (success == 0) {
        device.refused_ = std::string("dropping what came before the start: ") +
                          pa_strerror(pa_context_errno(device.connection_.context()));
        return;
    }
    device.discardReceived();
}

// start() has returned by the time this answer comes, so a refusal is left in refused_ for the
// next fault() to report as -EIO.
void PulseCaptureDevice::OnUncorked(pa_stream*, int success, void* userdata) {
    auto& device = *static_cast<PulseCaptureDevice*>(userdata);
    if (success == 0 && device.stream_ != nullptr) {
        device.refused_ = std::string("starting the recording: ") +
                          pa_strerror(pa_context_errno(device.connection_.context()));
    }
}

// The caller's wake-up is left ready for the input stream to read; the read ends on it.
void PulseCaptureDevice::OnWake(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t,
                                void* userdata) {
    static_cast<PulseCaptureDevice*>(userdata)->woken_ = true;
    // Nothing here reads the descriptor, so it stays readable and would end every later poll at
    // once; the event stays off until the next read() enables it.
    api->io_enable(event, PA_IO_EVENT_NULL);
}

// Loss is checked before refusal, since a refusal's text means little once the stream is gone. The
// context may hold no error although the stream has ended; PA_ERR_KILLED then supplies the text.
int PulseCaptureDevice::fault(const std::string& step, std::string& detail) const {
    if (lost_ || connection_.failed() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        const int code = pa_context_errno(connection_.context());
        detail = step + ": " + pa_strerror(code != PA_OK ? code : PA_ERR_KILLED);
        return -ENODEV;
    }
    if (!refused_.empty()) {
        detail = refused_;
        return -EIO;
    }
    return 0;
}

// Frames from now on: what the server and libpulse hold goes, then the stream runs. Neither
// request is waited for here; until the flush is answered, the reads drop what comes.
int PulseCaptureDevice::start(std::string& detail) {
    refused_.clear();
    if (const int error = fault("starting the recording", detail); error < 0) {
        return error;
    }
    discardReceived();
    CancelOperation(flushOperation_); // a flush of an earlier start would end the drop too soon
    // The flush goes out ahead of the uncork and the server takes them in that order, so it cannot
    // throw away frames captured after the start.
    flushOperation_ = pa_stream_flush(stream_, &OnFlushed, this);
    pa_operation* uncork = pa_stream_cork(stream_, 0, &OnUncorked, this);
    // A request that could not even be made counts as a lost stream: with lost_ set, fault() is
    // sure to return an error and not 0.
    if (flushOperation_ == nullptr || uncork == nullptr) {
        if (uncork != nullptr) {
            pa_operation_unref(uncork);
        }
        CancelOperation(flushOperation_);
        lost_ = true;
        return fault("starting the recording", detail);
    }
    pa_operation_unref(uncork);
    sendNow();
    return 0;
}

// The stream stops capturing, and what it holds goes; neither request is waited for.
void PulseCaptureDevice::stop() {
    CancelOperation(flushOperation_);
    discardReceived();
    std::string detail;
    // Only a stream that is gone ends the stop here. After a refused request (-EIO) the stream may
    // still run, so it is corked all the same.
    if (fault("stopping the recording", detail) == -ENODEV) {
        return;
    }
    // A braced list is evaluated left to right: the cork is sent first, and the flush then empties
    // a stream that takes in nothing more.
    for (pa_operation* operation : {pa_stream_cork(stream_, 1, nullptr, nullptr),
                                    pa_stream_flush(stream_, nullptr, nullptr)}) {
        if (operation != nullptr) {
            pa_operation_unref(operation);
        }
    }
    sendNow();
}

// Returns the frames copied, 0 when the time is up or the caller woke it, or a negative code. Each
// round looks for frames before it waits, so sound already received is handed over even when
// `timeoutMs` is 0.
long PulseCaptureDevice::read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
                              std::string& detail) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!watchWake(wakeFd)) {
        detail = "watching the recording thread's wake-up failed";
        return -ENOMEM;
    }
    pa_mainloop_api* api = pa_mainloop_get_api(connection_.loop());
    woken_ = false;
    // A wake-up signalled before this call is not missed: its descriptor is still readable, so the
    // first poll sees it.
    api->io_enable(wakeEvent_, PA_IO_EVENT_INPUT);
    long got = 0;
    for (;;) {
        if (const int error = fault("recording", detail); error < 0) {
            got = error;
            break;
        }
        got = take(data, frames);
        if (got > 0 || woken_ || Clock::now() >= deadline) {
            break;
        }
        if (!connection_.iterate(deadline)) {
            // The loop is not left here; the next round's fault() sees lost_ and supplies the code
            // and text.
            lost_ = true;
        }
    }
    api->io_enable(wakeEvent_, PA_IO_EVENT_NULL);
    return got;
}

// With 4-byte frames, 100 frames asked for, 2 bytes carried over and one fragment of 301 bytes,
// 303 bytes are gathered: 75 frames are returned and 3 bytes are carried to the next call.
std::uint32_t PulseCaptureDevice::take(char* data, std::uint32_t frames) {
    if (flushOperation_ != nullptr) {
        return 0; // captured before the start
    }
    const std::size_t wanted = std::size_t{frames} * frameBytes_;
    std::size_t have = std::min(carried_, wanted);
    std::memcpy(data, carry_.data(), have);
    carried_ = 0;
    while (have < wanted) {
        const std::size_t readable = pa_stream_readable_size(stream_);
        if (readable == static_cast<std::size_t>(-1)) {
            lost_ = true;
            break;
        }
        const void* fragment = nullptr;
        std::size_t bytes = 0;
        if (readable == 0 || pa_stream_peek(stream_, &fragment, &bytes) < 0 || bytes == 0) {
            break;
        }
        // pa_stream_peek gives the same fragment until it is dropped, so one larger than the
        // request is used up over several calls. With 1000 bytes and 400 wanted each time, the
        // offset goes 400, 800, and the third call takes the last 200 and drops it.
        const std::size_t copied = std::min(bytes - fragmentOffset_, wanted - have);
        if (fragment != nullptr) {
            std::memcpy(data + have, static_cast<const char*>(fragment) + fragmentOffset_, copied);
        } else {
            // A hole: silence in its place keeps every later frame at its time.
            std::memset(data + have, 0, copied);
        }
        have += copied;
        fragmentOffset_ += copied;
        if (fragmentOffset_ == bytes) {
            pa_stream_drop(stream_);
            fragmentOffset_ = 0;
        }
    }
    carried_ = have % frameBytes_;
    // The caller is told of whole frames only and may overwrite the tail, so the odd bytes are
    // saved here.
    std::memcpy(carry_.data(), data + have - carried_, carried_);
    return static_cast<std::uint32_t>(have / frameBytes_);
}

// The offset and the carried bytes belong to sound that goes, so they are reset too; otherwise the
// next fragment would be read from its middle. A hole has a length but no data and is dropped like
// any fragment, while a length of 0 means there is nothing to drop.
void PulseCaptureDevice::discardReceived() {
    carried_ = 0;
    fragmentOffset_ = 0;
    for (;;) {
        const std::size_t readable = pa_stream_readable_size(stream_);
        const void* fragment = nullptr;
        std::size_t bytes = 0;
        if (readable == 0 || readable == static_cast<std::size_t>(-1) ||
            pa_stream_peek(stream_, &fragment, &bytes) < 0 || bytes == 0) {
            return;
        }
        pa_stream_drop(stream_);
    }
}

// Answers already waiting on the socket are dispatched as well, so callbacks such as OnFlushed()
// can run before this returns.
void PulseCaptureDevice::sendNow() {
    pa_mainloop* loop = connection_.loop();
    if (pa_mainloop_prepare(loop, 0) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
        lost_ = true;
    }
}

// An event is bound to its descriptor when it is made, so a new `fd` needs a new event. It is made
// disabled, and only read() switches it on.
bool PulseCaptureDevice::watchWake(int fd) {
    if (wakeEvent_ != nullptr && wakeFd_ == fd) {
        return true;
    }
    pa_mainloop_api* api = pa_mainloop_get_api(connection_.loop());
    if (wakeEvent_ != nullptr) {
        api->io_free(wakeEvent_);
    }
    wakeEvent_ = api->io_new(api, fd, PA_IO_EVENT_NULL, &OnWake, this);
    wakeFd_ = wakeEvent_ != nullptr ? fd : -1;
    return wakeEvent_ != nullptr;
}

} // namespace vantor
