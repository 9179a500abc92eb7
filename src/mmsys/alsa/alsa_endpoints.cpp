#include "alsa_endpoints.h"

#include "server_sockets.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vantor {
namespace {

struct HintList {
    void** hints = nullptr;
    explicit HintList(const char* iface) {
        if (snd_device_name_hint(-1, iface, &hints) < 0) {
            hints = nullptr;
        }
    }
    ~HintList() {
        if (hints != nullptr) {
            snd_device_name_free_hint(hints);
        }
    }
    HintList(const HintList&) = delete;
    HintList& operator=(const HintList&) = delete;
};

std::string HintValue(const void* hint, const char* id) {
    std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, id),
                                                      &std::free);
    return value ? std::string(value.get()) : std::string();
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A configured PCM that takes the PCM it feeds as an argument is a processing stage (rate
// converters, up/down mixers, DSP) placed in front of some other device, not a device itself.
bool IsPluginStage(const std::string& name) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) {
        return false;
    }
    snd_config_t* definition = nullptr;
    snd_config_t* slaveArgument = nullptr;
    const bool stage = snd_config_search(top, ("pcm." + name).c_str(), &definition) >= 0 &&
                       snd_config_search(definition, "@args.SLAVE", &slaveArgument) >= 0;
    snd_config_unref(top);
    return stage;
}

bool PathExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A JACK server announces itself by its socket (JACK 2) or its directory (JACK 1) in /dev/shm.
bool JackServerRunning() {
    const char* configured = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server =
        configured != nullptr && *configured != '\0' ? configured : "default";
    const std::string uid = std::to_string(::getuid());
    return PathExists("/dev/shm/jack_" + server + "_" + uid + "_0") ||
           PathExists("/dev/shm/jack-" + uid + "/" + server);
}

// ALSA's stock configuration defines these whether or not anything stands behind them. A device
// that can never open must not take the first place in the list, so each is listed only when
// what it reaches is there. Opening them to find out is no option: libjack may try to start a
// server of its own, libpulse may spawn a daemon, and a server that hangs would hang the listing.
bool BackendMissing(std::string_view name) {
    if (name == "oss") {
        return !PathExists("/dev/dsp");
    }
    if (name == "jack") {
        return !JackServerRunning();
    }
    if (name == "pulse") {
        return !PulseServerListening();
    }
    if (name == "pipewire") {
        return !PipeWireListening();
    }
    return false;
}

bool IsExcludedPlainName(std::string_view name) {
    static constexpr std::array excluded{std::string_view("null"), std::string_view("default"),
                                         std::string_view("sysdefault")};
    return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
}

// The name to open for a hint, or empty when the hint is no endpoint of its own.
std::string EndpointPcmName(const std::string& hintName) {
    const auto colon = hintName.find(':');
    if (colon == std::string::npos) {
        if (IsExcludedPlainName(hintName) || BackendMissing(hintName) || IsPluginStage(hintName)) {
            return {};
        }
        return hintName;
    }
    // Per-card names: only the hardware device itself, in the form that converts any format.
    const std::string base = hintName.substr(0, colon);
    if (base == "hw" || base == "plughw") {
        return "plughw" + hintName.substr(colon);
    }
    return {};
}

bool MatchesDirection(const std::string& ioid, Direction direction) {
    if (ioid.empty()) {
        return true; // no IOID: both directions
    }
    return ioid == (direction == Direction::Output ? "Output" : "Input");
}

} // namespace

std::vector<Endpoint> ListPcmEndpoints(Direction direction) {
    std::vector<Endpoint> endpoints;
    const HintList list("pcm");
    if (list.hints == nullptr) {
        return endpoints;
    }
    for (void** hint = list.hints; *hint != nullptr; ++hint) {
        if (!MatchesDirection(HintValue(*hint, "IOID"), direction)) {
            continue;
        }
        const std::string hintName = HintValue(*hint, "NAME");
        const std::string pcmName = EndpointPcmName(hintName);
        if (pcmName.empty()) {
            continue;
        }
        const bool listed = std::any_of(endpoints.begin(), endpoints.end(),
                                        [&](const Endpoint& e) { return e.pcmName == pcmName; });
        if (listed) {
            continue;
        }
        std::string product = FirstLine(HintValue(*hint, "DESC"));
        endpoints.push_back({pcmName, product.empty() ? pcmName : product, std::string()});
    }
    return endpoints;
}

std::string DefaultPcmProductName() {
    const HintList list("pcm");
    if (list.hints != nullptr) {
        for (void** hint = list.hints; *hint != nullptr; ++hint) {
            if (HintValue(*hint, "NAME") == "default") {
                const std::string product = FirstLine(HintValue(*hint, "DESC"));
                if (!product.empty()) {
                    return product;
                }
            }
        }
    }
    return "Default output";
}

std::vector<std::string> ListServerControlNames(const std::vector<Endpoint>& outputs) {
    std::vector<std::string> names;
    const HintList list("ctl");
    if (list.hints == nullptr) {
        return names;
    }
    for (void** hint = list.hints; *hint != nullptr; ++hint) {
        const std::string name = HintValue(*hint, "NAME");
        const bool isEndpoint = std::any_of(outputs.begin(), outputs.end(),
                                            [&](const Endpoint& e) { return e.pcmName == name; });
        if (isEndpoint && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace vantor
