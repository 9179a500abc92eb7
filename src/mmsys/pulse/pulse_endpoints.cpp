#include "pulse_endpoints.h"

#include "pulse_client.h"
#include "server_sockets.h"

#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>
#include <map>

namespace vantor {
namespace {

// What the callbacks fill; passed to libpulse as userdata.
struct Listing {
    PulseInventory inventory;
    std::string defaultSource;
    std::map<std::uint32_t, std::string> sinkDescriptions;      // by index, for monitors
    std::vector<std::pair<PulseDevice, std::uint32_t>> sources; // with the sink they monitor
    int pending = 0;
    bool failed = false;
};

std::string DescriptionOr(const char* description, const char* name) {
    if (description != nullptr && *description != '\0') {
        return description;
    }
    return name != nullptr ? name : std::string();
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto& listing = *static_cast<Listing*>(userdata);
    if (info != nullptr) {
        listing.inventory.serverName = info->server_name != nullptr ? info->server_name : "";
        listing.inventory.defaultSink =
            info->default_sink_name != nullptr ? info->default_sink_name : "";
        listing.defaultSource =
            info->default_source_name != nullptr ? info->default_source_name : "";
    } else {
        listing.failed = true;
    }
    --listing.pending;
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& listing = *static_cast<Listing*>(userdata);
    if (eol != 0) {
        listing.failed = listing.failed || eol < 0;
        --listing.pending;
        return;
    }
    if (info == nullptr || info->name == nullptr) {
        return;
    }
    const std::string description = DescriptionOr(info->description, info->name);
    listing.sinkDescriptions[info->index] = description;
    listing.inventory.sinks.push_back({info->name, description, false});
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& listing = *static_cast<Listing*>(userdata);
    if (eol != 0) {
        listing.failed = listing.failed || eol < 0;
        --listing.pending;
        return;
    }
    if (info == nullptr || info->name == nullptr) {
        return;
    }
    const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing.sources.push_back({{info->name, DescriptionOr(info->description, info->name), monitor},
                               info->monitor_of_sink});
}

// Moves the device named `name` to the front, the others keep their order.
void DefaultFirst(std::vector<PulseDevice>& devices, const std::string& name) {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const PulseDevice& d) { return d.name == name; });
    if (found != devices.end()) {
        std::rotate(devices.begin(), found, found + 1);
    }
}

bool Started(pa_operation* operation, Listing& listing) {
    if (operation == nullptr) {
        return false;
    }
    pa_operation_unref(operation); // its callback still runs
    ++listing.pending;
    return true;
}

// Why no answer came: a connection that is held, or a listing the server did not finish, is a
// stalled server's; a refused or broken one is told by whether anything listens on the socket.
ServerState NoAnswer(const PulseConnection& connection) {
    if (!connection.failed()) {
        return ServerState::Stalled;
    }
    return PulseServerListening() ? ServerState::Stalled : ServerState::Gone;
}

} // namespace

PulseInventory QueryPulseServer(std::chrono::milliseconds wait) {
    const auto deadline = PulseConnection::Clock::now() + wait;
    PulseConnection connection;
    Listing listing;
    if (!connection.connect(deadline)) {
        listing.inventory.error = connection.error();
        listing.inventory.state = NoAnswer(connection);
        return listing.inventory;
    }
    pa_context* context = connection.context();
    const bool asked =
        Started(pa_context_get_server_info(context, &OnServerInfo, &listing), listing) &&
        Started(pa_context_get_sink_info_list(context, &OnSinkInfo, &listing), listing) &&
        Started(pa_context_get_source_info_list(context, &OnSourceInfo, &listing), listing);
    if (!asked || !connection.runUntil([&] { return listing.pending == 0; }, deadline) ||
        listing.failed) {
        if (!asked) {
            connection.setError("asking the sound server for its devices");
        }
        PulseInventory inventory;
        inventory.error =
            listing.failed ? "the sound server refused to list its devices" : connection.error();
        inventory.state = NoAnswer(connection);
        return inventory;
    }
    PulseInventory inventory = std::move(listing.inventory);
    for (auto& [source, sinkIndex] : listing.sources) {
        // A monitor is marked by its description; the server's own text says so in the user's
        // language, one that does not name the sink gets our mark.
        if (source.monitor) {
            const auto sink = listing.sinkDescriptions.find(sinkIndex);
            if (sink != listing.sinkDescriptions.end() &&
                source.description.find(sink->second) == std::string::npos) {
                source.description = "Monitor of " + sink->second;
            }
        }
        inventory.sources.push_back(std::move(source));
    }
    DefaultFirst(inventory.sinks, inventory.defaultSink);
    DefaultFirst(inventory.sources, listing.defaultSource);
    inventory.state = ServerState::Answered;
    return inventory;
}

bool IsPipeWireServer(const PulseInventory& inventory) {
    return inventory.serverName.find("PipeWire") != std::string::npos;
}

std::string DefaultSinkDescription(const PulseInventory& inventory) {
    if (inventory.state != ServerState::Gone && !inventory.sinks.empty() &&
        inventory.sinks.front().name == inventory.defaultSink) {
        return inventory.sinks.front().description;
    }
    return {};
}

} // namespace vantor
