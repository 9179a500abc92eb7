/*
 * Checks that WINMM and the Windows audio endpoints agree on where each output plays and which
 * input hears it. Loopback compares the id lookup with the active render endpoints, then asks for
 * each output whether its endpoint's loopback records. The answer picks the check that follows:
 * the loopback's name and format, or the sound server's monitor. Names link the two sides, so both
 * are compared at the length a WINMM record can hold. LoopbackRecords answers the recording
 * question for a single name.
 */
#include "winmm_loopback.h"

#include "check_list.h"
#include "endpoint_probe.h"
#include "wasapi_platform.h"
#include "winmm_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vantor::check {
namespace {

using probe::RenderEndpoint;

// A name as a device record holds it.
std::string Cut(const std::string& name) {
    // MAXPNAMELEN counts the terminating null, so with its value of 32 this keeps 31 characters.
    // Endpoint names and composed names must be cut here before they are compared with a szPname.
    return name.substr(0, MAXPNAMELEN - 1);
}

std::string OutputName(WinmmServices& services, UINT output) {
    // Zeroed so that a query which writes nothing gives an empty name; the bounded strnlen below
    // keeps the read inside szPname even without a terminator.
    WAVEOUTCAPSA caps{};
    services.waveOutGetDevCapsA(output, &caps, sizeof caps);
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::string InputName(WinmmServices& services, UINT input) {
    WAVEINCAPSA caps{};
    services.waveInGetDevCapsA(input, &caps, sizeof caps);
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::vector<std::string> InputNames(WinmmServices& services) {
    std::vector<std::string> names;
    const UINT inputs = services.waveInGetNumDevs();
    for (UINT i = 0; i < inputs; ++i) {
        names.push_back(InputName(services, i));
    }
    return names;
}

// The result points into `endpoints`, so that vector must outlive it unchanged. `output` must
// already be cut; where two endpoints share a cut name, the first is taken.
const RenderEndpoint* EndpointNamed(const std::vector<RenderEndpoint>& endpoints,
                                    const std::string& output) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                    [&](const auto& e) { return Cut(e.name) == output; });
    return found == endpoints.end() ? nullptr : &*found;
}

// Each WINMM output plays to the render endpoint of its name; the wave mapper to the default.
void CheckEndpointLookup(WinmmServices& services, const std::vector<RenderEndpoint>& endpoints,
                         Checks& checks) {
    const UINT outputs = services.waveOutGetNumDevs();
    for (UINT output = 0; output < outputs; ++output) {
        const std::string name = OutputName(services, output);
        const std::wstring id = wasapi::OutputEndpointId(output);
        // Id and name must match on the same endpoint. Searching them all, rather than taking the
        // first of that name, lets two outputs whose names are alike each find their own.
        const bool named = std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& e) {
            return e.id == id && Cut(e.name) == name;
        });
        checks.check(!id.empty() && named, "output " + std::to_string(output) + " \"" + name +
                                               "\" is the render endpoint \"" + probe::Narrow(id) +
                                               "\" of that name");
    }
    const std::wstring mapper = wasapi::OutputEndpointId(WAVE_MAPPER);
    const std::wstring standard = probe::DefaultRenderEndpoint();
    // Two empty ids would compare equal, so the emptiness test keeps a double failure from
    // passing.
    checks.check(!mapper.empty() && mapper == standard,
                 "the wave mapper is the default render endpoint \"" + probe::Narrow(standard) +
                     "\" (the lookup says \"" + probe::Narrow(mapper) + "\")");
}

// Where the output's loopback records: it is the monitor, named for the output, in the
// endpoint's mix format.
void CheckLoopbackMonitor(WinmmServices& services, UINT output, const std::string& name,
                          const probe::MixShape& mix, Checks& checks) {
    UINT monitor = WAVE_MAPPER;
    WAVELAYOUT layout{};
    // The index is used only once the call has succeeded. The 12 characters of "Loopback of "
    // leave 19 of the 31 for the output's name, so the composed name is cut before the comparison.
    const bool named = services.waveOutGetMonitor(output, &monitor) == MMSYSERR_NOERROR &&
                       InputName(services, monitor) == Cut("Loopback of " + name);
    checks.check(named, "the monitor of \"" + name + "\" is its loopback");
    // A failed name check fails this one too, and the layout of a wrong input is never read.
    checks.check(
        named && services.waveInGetLayout(monitor, &layout, sizeof layout) == MMSYSERR_NOERROR &&
            layout.nSamplesPerSec == mix.rate && layout.nChannels == mix.channels,
        "its loopback records at the mix format's " + std::to_string(mix.rate) + " Hz and " +
            std::to_string(mix.channels) + " channels");
}

// Where it does not: no loopback is offered, and the sound server's monitor, where WINMM lists
// one by the output's name, is the monitor still. True when there was one.
bool CheckFallbackMonitor(WinmmServices& services, UINT output, const std::string& name,
                          const std::vector<std::string>& inputs, Checks& checks) {
    const std::string loopback = Cut("Loopback of " + name);
    checks.check(std::find(inputs.begin(), inputs.end(), loopback) == inputs.end(),
                 "no \"" + loopback + "\" is offered, since it does not record here");
    const std::string byName = Cut("Monitor of " + name);
    // No monitor by that name is not a failure here; false leaves it to the caller's count.
    if (std::find(inputs.begin(), inputs.end(), byName) == inputs.end()) {
        return false;
    }
    UINT monitor = WAVE_MAPPER;
    const bool named = services.waveOutGetMonitor(output, &monitor) == MMSYSERR_NOERROR &&
                       InputName(services, monitor) == byName;
    checks.check(named, "the monitor of \"" + name + "\" is \"" + byName + "\"");
    // True says that the check was made, not that it passed.
    return true;
}

} // namespace

int Loopback() {
    Checks checks;
    WinmmServices services;
    const std::vector<RenderEndpoint> endpoints = probe::ActiveRenderEndpoints();
    checks.check(!endpoints.empty(),
                 std::to_string(endpoints.size()) + " active render endpoints listed");
    CheckEndpointLookup(services, endpoints, checks);

    const std::vector<std::string> inputs = InputNames(services);
    int fallbacks = 0;
    int loopbacks = 0;
    const UINT outputs = services.waveOutGetNumDevs();
    for (UINT output = 0; output < outputs; ++output) {
        const std::string name = OutputName(services, output);
        const RenderEndpoint* endpoint = EndpointNamed(endpoints, name);
        // An output without a matching endpoint gets no mix, and so takes the fallback path.
        const std::optional<probe::MixShape> mix =
            endpoint != nullptr ? probe::RecordingLoopback(endpoint->id) : std::nullopt;
        std::printf("output %u \"%s\": its loopback %s here\n", output, name.c_str(),
                    mix ? "records" : "does not record");
        if (mix) {
            CheckLoopbackMonitor(services, output, name, *mix, checks);
            ++loopbacks;
        } else if (CheckFallbackMonitor(services, output, name, inputs, checks)) {
            ++fallbacks;
        }
    }
    // Guards against a run that passes because no monitor was checked: with no outputs, or with
    // neither kind of monitor on any of them, the sum is 0 and this fails.
    checks.check(loopbacks + fallbacks > 0,
                 "the monitor was checked on " + std::to_string(loopbacks) + " loopbacks and " +
                     std::to_string(fallbacks) + " of the sound server's monitors");
    return checks.exitCode();
}

int LoopbackRecords(const char* output) {
    const std::vector<RenderEndpoint> endpoints = probe::ActiveRenderEndpoints();
    const RenderEndpoint* endpoint = EndpointNamed(endpoints, output);
    if (endpoint == nullptr) {
        std::fprintf(stderr, "no render endpoint is named \"%s\"\n", output);
        return 1;
    }
    std::printf("%s\n", probe::RecordingLoopback(endpoint->id) ? "yes" : "no");
    return 0;
}

} // namespace vantor::check
