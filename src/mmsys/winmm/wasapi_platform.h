// The seam between the Windows services and WASAPI, the platform's own recording of what an
// output renders (its loopback). Like winmm_platform.h it uses neither the platform's headers nor
// ours; wasapi_endpoints.cpp and wasapi_loopback.cpp are the files that include <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::wasapi {

// An endpoint's mix format: what its shared-mode engine renders, and so what its loopback holds.
struct MixFormat {
    std::uint32_t samplesPerSec = 0;
    std::uint16_t channels = 0;
    std::uint32_t channelMask = 0; // the platform's SPEAKER_* bits, 0 when it does not say
};

// The render endpoint that WINMM output `deviceId` plays to, as Windows maps them; the wave
// mapper (0xFFFFFFFF) is the default render endpoint. Empty when Windows does not say.
std::wstring OutputEndpointId(std::uint32_t deviceId);

// The endpoint's mix format when its loopback can record here (opened for loopback and given a
// capture client); nothing when it cannot, as under a Wine whose loopback does not record.
std::optional<MixFormat> LoopbackFormat(const std::wstring& endpointId);

// Told of the recorded frames, interleaved 16-bit in the mix format's channels and rate, on the
// stream's own thread; `failed` once when the endpoint stops giving its loopback.
struct FrameSink {
    void (*frames)(void* context, const std::int16_t* samples, std::size_t frames);
    void (*failed)(void* context);
    void* context;
};

// An endpoint's loopback, recorded from its open to its end on a thread of its own.
class LoopbackStream {
public:
    // Nothing when the loopback cannot be opened; `sink` must outlive the stream.
    static std::unique_ptr<LoopbackStream> Open(const std::wstring& endpointId, FrameSink sink);
    virtual ~LoopbackStream() = default;
};

} // namespace vantor::wasapi
