/*
 * Drives a libpulse context by hand: a connection owns one main loop and one context, and their
 * callbacks run only while the loop is being turned. connect() starts the connection, then
 * runUntil() turns the loop through iterate() until its condition holds, the context fails or the
 * deadline passes. A step that fails returns false and leaves its text in error_. The free
 * functions fill property lists, sort libpulse's error codes into multimedia results and cancel
 * requests in flight.
 */
#include "pulse_client.h"

#include "stream_name.h"

#include <pulse/error.h>

#include <algorithm>

namespace vantor {

// A failure here leaves context_ null and the reason in error_; connect() then returns false
// without touching that text, and failed() is true.
PulseConnection::PulseConnection() : loop_(pa_mainloop_new()) {
    if (loop_ == nullptr) {
        error_ = "creating the sound server's event loop failed";
        return;
    }
    PulseProperties properties;
    SetClientProperties(properties.get());
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), kPulseApplicationName,
                                            properties.get());
    if (context_ == nullptr) {
        error_ = "creating the sound server's connection failed";
    }
}

// The context works through the loop's API, so it has to go before the loop is freed.
PulseConnection::~PulseConnection() {
    if (context_ != nullptr) {
        pa_context_disconnect(context_); // closes the socket; waits for nothing
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_mainloop_free(loop_);
    }
}

void PulseConnection::setError(const std::string& step) {
    const int code = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    error_ = step + ": " + pa_strerror(code);
}

bool PulseConnection::failed() const {
    if (context_ == nullptr) {
        return true;
    }
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool PulseConnection::iterate(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // The wait is in microseconds, and a negative one would mean waiting without end; a deadline
    // already passed is therefore raised to 0, which only polls.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<long long>(left, 0))) < 0 ||
        pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
        error_ = "running the sound server's event loop failed";
        return false;
    }
    return true;
}

bool PulseConnection::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    // The condition is tested before failure and time, so an answer that came in the last turn
    // still counts when the deadline has passed meanwhile.
    while (!done()) {
        if (failed()) {
            setError("talking to the sound server");
            return false;
        }
        if (Clock::now() >= deadline) {
            error_ = "the sound server did not answer in time";
            return false;
        }
        // iterate() has already set error_.
        if (!iterate(deadline)) {
            return false;
        }
    }
    return true;
}

bool PulseConnection::connect(Clock::time_point deadline) {
    if (context_ == nullptr) {
        return false;
    }
    // A desktop's server is started by the session; starting one of our own would only hide
    // that none runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        setError("connecting to the sound server");
        return false;
    }
    return runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                    deadline);
}

void SetClientProperties(pa_proplist* properties) {
    // Our sound goes over the socket, not in shared memory: a PulseAudio 16 daemon that hands a
    // client's shared block on unchanged (to whoever records the monitor of a sink we play on
    // alone) aborts when that client disconnects. A tone is 176 kB a second; the copy is cheap.
    pa_proplist_sets(properties, "context.force.disable.shm", "yes");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kPulseApplicationName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kPulseApplicationId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kPulseApplicationId);
}

void SetStreamProperties(pa_proplist* properties, const char* name) {
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, kPulseMediaRole);
}

MMRESULT PulseOpenResult(int code) {
    switch (code) {
    case PA_ERR_NOENTITY:
        return MMSYSERR_BADDEVICEID;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
    case PA_ERR_NOTSUPPORTED:
        return MMSYSERR_NODRIVER;
    case PA_ERR_BUSY:
        return MMSYSERR_ALLOCATED;
    case PA_ERR_NOTIMPLEMENTED:
    case PA_ERR_INVALID:
        return WAVERR_BADFORMAT;
    // Codes not sorted above, such as PA_ERR_ACCESS, end as the general error.
    default:
        return MMSYSERR_ERROR;
    }
}

void CancelOperation(pa_operation*& operation) {
    if (operation != nullptr) {
        // Letting go of the reference alone would leave the callback to run later, on an owner
        // that may have moved on to another request.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        operation = nullptr;
    }
}

} // namespace vantor
