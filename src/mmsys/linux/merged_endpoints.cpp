#include "merged_endpoints.h"

namespace vantor {

std::vector<Endpoint> MergeEndpoints(const PulseInventory& inventory,
                                     std::vector<Endpoint> alsaEndpoints, Direction direction) {
    if (inventory.state == ServerState::Gone) {
        return alsaEndpoints;
    }
    std::vector<Endpoint> merged;
    for (const PulseDevice& device :
         direction == Direction::Output ? inventory.sinks : inventory.sources) {
        merged.push_back({std::string(), device.description, device.name});
    }
    // The `pulse` and `pipewire` PCMs stay although they reach the default sink again: they
    // are the route every ALSA program of the desktop takes, through the server's plugin, so a
    // fault of that route can be told from one of the sink.
    for (Endpoint& endpoint : alsaEndpoints) {
        merged.push_back(std::move(endpoint));
    }
    return merged;
}

} // namespace vantor
