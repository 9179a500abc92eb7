/*
 * Takes a snapshot of a sound server's sinks and sources and puts it in the order and wording the
 * user is shown. QueryPulseServer() connects, sends its three requests together and turns the loop
 * until the callbacks have counted Listing::pending down to zero. The callbacks run on the calling
 * thread inside that loop, so the shared Listing needs no lock. Monitors are matched with their
 * sinks only after both lists are complete, and an unfinished listing is discarded whole. The
 * remaining functions work on the finished inventory and do not ask the server again.
 */
#include "pulse_endpoints.h"

#include "pulse_client.h"
#include "server_sockets.h"

#include <pulse/channelmap.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/sample.h>

#include <algorithm>
#include <map>

namespace vantor {
namespace {

// What the callbacks fill; passed to libpulse as userdata.
struct Listing {
    PulseInventory inventory;
    // Keyed by the server's index, because a source names the sink it monitors by index and not by
    // name.
    std::map<std::uint32_t, PulseDevice> sinksByIndex;          // for monitors
    std::vector<std::pair<PulseDevice, std::uint32_t>> sources; // with the sink they monitor
    // Requests sent whose last callback has not come yet; the listing is over at 0.
    int pending = 0;
    bool failed = false;
};

// A missing or empty description falls back to the name, and a missing name to an empty string.
std::string DescriptionOr(const char* description, const char* name) {
    if (description != nullptr && *description != '\0') {
        return description;
    }
    return name != nullptr ? name : std::string();
}

// A format that is invalid, or whose map and sample spec disagree on the channel count, comes back
// with rate 0 and no channels, which PulseLayout() turns down.
PulseFormat FormatOf(const pa_sample_spec& spec, const pa_channel_map& map) {
    PulseFormat format;
    if (pa_sample_spec_valid(&spec) == 0 || pa_channel_map_valid(&map) == 0 ||
        map.channels != spec.channels) {
        return format;
    }
    format.rate = spec.rate;
    format.channelMap.assign(map.map, map.map + map.channels);
    return format;
}

// A position without a counterpart becomes Unknown and is not left out, so every later channel
// keeps its place in the layout.
SpeakerPosition SpeakerAt(int position) {
    switch (static_cast<pa_channel_position_t>(position)) {
    case PA_CHANNEL_POSITION_MONO:
        return SpeakerPosition::Mono;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
        return SpeakerPosition::FrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
        return SpeakerPosition::FrontRight;
    case PA_CHANNEL_POSITION_FRONT_CENTER:
        return SpeakerPosition::FrontCenter;
    case PA_CHANNEL_POSITION_LFE:
        return SpeakerPosition::Lfe;
    case PA_CHANNEL_POSITION_REAR_LEFT:
        return SpeakerPosition::RearLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
        return SpeakerPosition::RearRight;
    case PA_CHANNEL_POSITION_REAR_CENTER:
        return SpeakerPosition::RearCenter;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
        return SpeakerPosition::SideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
        return SpeakerPosition::SideRight;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return SpeakerPosition::FrontLeftOfCenter;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return SpeakerPosition::FrontRightOfCenter;
    default:
        return SpeakerPosition::Unknown; // the auxiliary and the top channels
    }
}

// Called once, with a null `info` when the request failed. Either way the request is counted off,
// or the query would wait out its deadline.
void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto& listing = *static_cast<Listing*>(userdata);
    if (info != nullptr) {
        listing.inventory.serverName = info->server_name != nullptr ? info->server_name : "";
        listing.inventory.defaultSink =
            info->default_sink_name != nullptr ? info->default_sink_name : "";
        listing.inventory.defaultSource =
            info->default_source_name != nullptr ? info->default_source_name : "";
    } else {
        listing.failed = true;
    }
    --listing.pending;
}

// Runs once per sink with `eol` 0, then a last time without a sink: above 0 at the end of the
// list, below 0 on failure. Only that last call counts the request off.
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
    PulseDevice sink{info->name,
                     DescriptionOr(info->description, info->name),
                     false,
                     FormatOf(info->sample_spec, info->channel_map),
                     info->monitor_source_name != nullptr ? info->monitor_source_name : "",
                     ""};
    // The map takes its copy before the move empties `sink`; the other way round, monitors would
    // find a sink without a name.
    listing.sinksByIndex[info->index] = sink;
    listing.inventory.sinks.push_back(std::move(sink));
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
    // PA_INVALID_INDEX marks a real input; any other value is the index of the sink being
    // recorded.
    const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing.sources.push_back({{info->name, DescriptionOr(info->description, info->name), monitor,
                                FormatOf(info->sample_spec, info->channel_map), "", ""},
                               info->monitor_of_sink});
}

// Moves the device named `name` to the front, the others keep their order.
void DefaultFirst(std::vector<PulseDevice>& devices, const std::string& name) {
    // With a, b, c and c as the default, the result is c, a, b. A name that is not in the list, or
    // an empty one, changes nothing.
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const PulseDevice& d) { return d.name == name; });
    if (found != devices.end()) {
        std::rotate(devices.begin(), found, found + 1);
    }
}

// Counting after the request was made is early enough, since its callback can run only in a later
// turn of the loop. A request that could not be made is not counted, and the && chain in
// QueryPulseServer() then skips the rest.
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
    // One deadline covers connecting and listing together, so the two cannot add up to more than
    // `wait`.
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
    // A request the server refuses is counted off like an answered one, so runUntil() can succeed
    // although a list is missing; listing.failed has to be looked at separately.
    if (!asked || !connection.runUntil([&] { return listing.pending == 0; }, deadline) ||
        listing.failed) {
        if (!asked) {
            connection.setError("asking the sound server for its devices");
        }
        // A fresh inventory, so that half-filled lists do not reach the caller.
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
            const auto sink = listing.sinksByIndex.find(sinkIndex);
            // A monitor whose sink was not listed keeps the server's description and an empty
            // monitorOf.
            if (sink != listing.sinksByIndex.end()) {
                source.monitorOf = sink->second.name;
                // For a sink "Built-in Audio", a source called "Monitor of Built-in Audio" stays
                // as it is, while one called "Loopback" becomes "Monitor of Built-in Audio".
                if (source.description.find(sink->second.description) == std::string::npos) {
                    source.description = "Monitor of " + sink->second.description;
                }
            }
        }
        inventory.sources.push_back(std::move(source));
    }
    DefaultFirst(inventory.sinks, inventory.defaultSink);
    DefaultFirst(inventory.sources, inventory.defaultSource);
    inventory.state = ServerState::Answered;
    return inventory;
}

bool PulseLayout(const PulseFormat& format, WAVELAYOUT& layout) {
    // The upper bound keeps the copy below within layout.positions. On false, `layout` is left
    // untouched.
    if (format.rate == 0 || format.channelMap.empty() ||
        format.channelMap.size() > MAXLAYOUTCHANNELS) {
        return false;
    }
    layout = WAVELAYOUT{};
    layout.nSamplesPerSec = format.rate;
    layout.nChannels = static_cast<WORD>(format.channelMap.size());
    // A stereo map fills positions[0] and positions[1], in the server's channel order; the entries
    // after them keep their initial value.
    std::transform(format.channelMap.begin(), format.channelMap.end(), layout.positions,
                   &SpeakerAt);
    return true;
}

bool IsPipeWireServer(const PulseInventory& inventory) {
    // The name is searched and not compared, since "PulseAudio (on PipeWire 0.3.65)" carries it in
    // the middle. With no answer the name is empty and the result false.
    return inventory.serverName.find("PipeWire") != std::string::npos;
}

std::string DefaultSinkDescription(const PulseInventory& inventory) {
    // The front sink is the default only if DefaultFirst() found it; comparing the names catches a
    // default that is not in the list, and the result is then empty.
    if (inventory.state != ServerState::Gone && !inventory.sinks.empty() &&
        inventory.sinks.front().name == inventory.defaultSink) {
        return inventory.sinks.front().description;
    }
    return {};
}

} // namespace vantor
