// A snapshot of the mixers: one per sound card, then one per sound server's control device.
#pragma once

#include "alsa_endpoints.h"

#include <chrono>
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
    bool server = false;                        // a sound server's, not a card's
    bool answered = true; // false: its sound server gave no answer, nothing was read
};

// How long reading the mixers may take in all. A card's mixer and a healthy server's are read
// in milliseconds; a sound server that has stopped answering would otherwise hold the caller
// for as long as its client library waits (about 30 s).
inline constexpr std::chrono::milliseconds kMixerAnswerWait{1500};

// Opens each mixer once and reads its simple elements, every mixer on a thread of its own. A
// card's control device that cannot be opened is left out. A sound server's (listed because
// its server listens) that refuses, or has not answered by `wait`, is listed as not answered:
// a stopped server holds the connection until its queue of connections is full and refuses it
// after that, and both are the same server. A thread left waiting closes its mixer whenever the
// call comes back.
std::vector<MixerSnapshot> ReadMixers(const std::vector<Endpoint>& outputs,
                                      std::chrono::milliseconds wait = kMixerAnswerWait);

} // namespace vantor
