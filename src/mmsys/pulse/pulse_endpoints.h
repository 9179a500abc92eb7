// The outputs and inputs of a PulseAudio-compatible sound server (PulseAudio itself, or
// PipeWire's pipewire-pulse), read through libpulse within a deadline.
#pragma once

#include "endpoint.h"
#include "mmsystem.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// A device's own sample format as the server runs it.
struct PulseFormat {
    std::uint32_t rate = 0;
    std::vector<int> channelMap{}; // the server's position (pa_channel_position_t) of each channel
};

struct PulseDevice {
    std::string name;        // the server's name for it, what a stream connects to
    std::string description; // what the user is shown
    bool monitor = false;    // a source that records what a sink plays
    PulseFormat format{};
    std::string monitorSource{}; // a sink's own monitor, by the server's name
    std::string monitorOf{};     // the sink a monitor records, by the server's name
};

// A server that listens on its socket but gives no answer within the wait is stalled, whether
// it holds the connection or, its queue of connections full, refuses it at once; only one with
// no socket, or none listening on it, is gone.
enum class ServerState { Answered, Stalled, Gone };

struct PulseInventory {
    ServerState state = ServerState::Gone;
    std::string serverName;           // e.g. "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
    std::string defaultSink;          // the server's default output, by name
    std::string defaultSource;        // the server's default input, by name
    std::vector<PulseDevice> sinks;   // the default first, then the server's order
    std::vector<PulseDevice> sources; // likewise; monitors keep their place
    std::string error;                // why no server answered

    bool answered() const { return state == ServerState::Answered; }
};

// How long a listing may wait on the server. It runs at every refresh of the device list, on
// the caller's thread: a server that stops answering costs this much, no more.
constexpr std::chrono::milliseconds kPulseQueryWait{500};

PulseInventory QueryPulseServer(std::chrono::milliseconds wait = kPulseQueryWait);

// The device's rate and speaker positions; false when the server gave no format that fits.
bool PulseLayout(const PulseFormat& format, WAVELAYOUT& layout);

// Whether the server behind the inventory is PipeWire (through pipewire-pulse).
bool IsPipeWireServer(const PulseInventory& inventory);

// The name the wave mapper shows: the server's default sink while a server is there.
std::string DefaultSinkDescription(const PulseInventory& inventory);

} // namespace vantor
