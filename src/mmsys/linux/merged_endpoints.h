// The device list of the Linux services: the sound server's devices, then ALSA's.
#pragma once

#include "endpoint.h"
#include "pulse_endpoints.h"

#include <vector>

namespace vantor {

// The server's devices of one direction (as last read, while it is stalled), followed by the
// ALSA endpoints.
std::vector<Endpoint> MergeEndpoints(const PulseInventory& inventory,
                                     std::vector<Endpoint> alsaEndpoints, Direction direction);

} // namespace vantor
