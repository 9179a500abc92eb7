// A snapshot of the mixers: one per sound card, then one per sound server's control device.
#pragma once

#include "alsa_endpoints.h"

#include <string>
#include <vector>

namespace vantor {

struct MixerElement {
    std::string name;
    unsigned channels = 0;
    unsigned controls = 0; // a volume and/or a switch
};

struct MixerDestination {
    bool capture = false;
    std::vector<MixerElement> sources;
};

struct MixerSnapshot {
    std::string ctlName;
    std::string productName;
    std::vector<MixerDestination> destinations; // playback first, then capture
};

// Opens each mixer once and reads its simple elements. A control device that cannot be opened
// is left out.
std::vector<MixerSnapshot> ReadMixers(const std::vector<Endpoint>& outputs);

} // namespace vantor
