// Which ALSA PCMs and control devices count as audio endpoints, from ALSA's name hints.
#pragma once

#include "endpoint.h"

#include <string>
#include <vector>

namespace vantor {

// The PCMs of one direction in hint order: one plughw entry per hardware device, sound-server
// PCMs and configured PCMs; null, default, per-card aliases and plugin stages (PCMs that take
// the PCM they feed as a SLAVE argument) are left out.
std::vector<Endpoint> ListPcmEndpoints(Direction direction);

// The description of the `default` PCM, for the wave mapper's capabilities.
std::string DefaultPcmProductName();

// Non-hardware control devices that belong to an output endpoint (a sound server's mixer),
// in hint order.
std::vector<std::string> ListServerControlNames(const std::vector<Endpoint>& outputs);

} // namespace vantor
