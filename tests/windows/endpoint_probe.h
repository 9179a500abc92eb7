// What Windows itself says of its render endpoints, asked by the tests apart from the audio
// services: their identifiers and names, the default one, and whether a loopback records.
// Like the services' platform files, endpoint_probe.cpp alone sees the platform's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::probe {

struct RenderEndpoint {
    std::wstring id;
    std::string name; // the friendly name, in the code page of WINMM's device names
};

struct MixShape {
    std::uint32_t rate;
    std::uint16_t channels;
};

std::vector<RenderEndpoint> ActiveRenderEndpoints();
std::wstring DefaultRenderEndpoint();
// The endpoint's mix format when its loopback opens and gives a capture client; nothing when
// this platform does not record it.
std::optional<MixShape> RecordingLoopback(const std::wstring& endpointId);
std::string Narrow(const std::wstring& text);

} // namespace vantor::probe
