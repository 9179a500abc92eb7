// An audio endpoint as the Linux services list it: an ALSA PCM or a sound server's device.
#pragma once

#include <string>

namespace vantor {

enum class Direction { Output, Input };

struct Endpoint {
    std::string pcmName;      // what snd_pcm_open takes
    std::string productName;  // what the user is shown
    std::string serverDevice; // a sound server's sink or source instead of a PCM
};

} // namespace vantor
