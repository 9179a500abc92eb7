// The inputs on Windows: WINMM's, then the loopback of each output whose loopback records here
// ("Loopback of <output>"), numbered after them. Each waveIn operation goes to the side that
// holds the device or the handle.
#pragma once

#include "loopback_inputs.h"
#include "mmsystem.h"
#include "wasapi_platform.h"
#include "winmm_inputs.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

class WindowsInputs {
public:
    // A fresh list: WINMM's inputs and the loopbacks on offer.
    UINT count();
    MMRESULT caps(UINT_PTR deviceId, WAVEINCAPSA& wic, UINT cbwic);
    MMRESULT layout(UINT_PTR deviceId, WAVELAYOUT& wl);
    // The input that records what `output` renders (WAVE_MAPPER: the default output): its
    // loopback where it records, else the sound server's monitor that WINMM lists by name.
    std::optional<UINT> monitorOf(UINT output);

    MMRESULT open(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX& wfx, MessageTarget* callback,
                  DWORD flags);
    bool isOpen(HWAVEIN hwi);
    MMRESULT close(HWAVEIN hwi);
    MMRESULT prepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT unprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT addBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT start(HWAVEIN hwi);
    MMRESULT stop(HWAVEIN hwi);
    MMRESULT reset(HWAVEIN hwi);
    MMRESULT getPosition(HWAVEIN hwi, MMTIME& mmt);
    MMRESULT getFailure(HWAVEIN hwi, LPSTR text, UINT size);

private:
    struct Loopback {
        std::string name; // "Loopback of <output>", as WINMM names the output
        std::wstring endpointId;
        wasapi::MixFormat mix;
    };
    const std::vector<Loopback>& loopbacks();
    // The loopback numbered `deviceId` among the inputs, or nothing.
    const Loopback* loopback(UINT_PTR deviceId);
    std::optional<UINT> loopbackOf(UINT output);

    UINT winmmCount_ = 0;
    std::optional<std::vector<Loopback>> loopbacks_;
    // Whether an endpoint's loopback records, asked once for each.
    std::map<std::wstring, std::optional<wasapi::MixFormat>> probed_;
    WinmmInputs winmm_;
    LoopbackInputs open_;
};

} // namespace vantor
