// A libpulse connection driven on the calling thread with a deadline: a sound server that stops
// answering costs the caller at most that deadline, never a hang.
#pragma once

#include "mmsystem.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <chrono>
#include <functional>
#include <string>

namespace vantor {

// How the program shows itself to the server: the application "Vantor" with its desktop icon.
constexpr const char* kPulseApplicationName = "Vantor";
constexpr const char* kPulseApplicationId = "org.vantor.Vantor";
constexpr const char* kPulseMediaRole = "test";

class PulseConnection {
public:
    using Clock = std::chrono::steady_clock;

    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the server the environment names (PULSE_SERVER or the user's own), without
    // starting one. False, with `error()` set, when no server is ready by the deadline.
    bool connect(Clock::time_point deadline);

    // Runs the loop until `done` holds, the context fails, or the deadline passes.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);

    // Runs the loop once, waiting at most until the deadline for an event.
    bool iterate(Clock::time_point deadline);

    pa_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    bool failed() const;
    const std::string& error() const { return error_; }
    void setError(const std::string& step);

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string error_;
};

// A property list, freed with its owner.
class PulseProperties {
public:
    PulseProperties() : list_(pa_proplist_new()) {}
    ~PulseProperties() { pa_proplist_free(list_); }
    PulseProperties(const PulseProperties&) = delete;
    PulseProperties& operator=(const PulseProperties&) = delete;
    pa_proplist* get() const { return list_; }

private:
    pa_proplist* list_;
};

// Drops an operation in flight, if there is one: its callback does not run, the reference is let
// go, and `operation` is left empty.
void CancelOperation(pa_operation*& operation);

// The client's properties: name, id and icon of the application.
void SetClientProperties(pa_proplist* properties);
// A stream's properties: its name and the media role.
void SetStreamProperties(pa_proplist* properties, const char* name);

// The result code for a stream that the server would not open, from libpulse's error code.
MMRESULT PulseOpenResult(int code);

} // namespace vantor
