// The Linux services' device formats: a sound server's sink or source in its own rate and
// channel map, and a sink's own monitor among the inputs, as the server says them. ALSA's
// devices say neither.
#include "linux_services.h"

#include <algorithm>

namespace vantor {
namespace {

bool IsMapper(UINT_PTR deviceId) {
    return deviceId == WAVE_MAPPER || deviceId == UINT_PTR(-1);
}

const PulseDevice* Named(const std::vector<PulseDevice>& devices, const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const PulseDevice& d) { return d.name == name; });
    return found == devices.end() ? nullptr : &*found;
}

MMRESULT CopyLayout(const PulseDevice* device, WAVELAYOUT& layout) {
    WAVELAYOUT told{};
    if (device == nullptr || !PulseLayout(device->format, told)) {
        return MMSYSERR_NOTSUPPORTED;
    }
    layout = told;
    return MMSYSERR_NOERROR;
}

} // namespace

// The wave mapper plays on the server's default sink while a server answers: it is listed
// first then.
const PulseDevice* LinuxServices::serverOutput(UINT_PTR deviceId, MMRESULT& error) {
    error = MMSYSERR_NOERROR;
    if (IsMapper(deviceId)) {
        outputs();
        return defaultSinkDescription_.empty() || outputs_.empty()
                   ? nullptr
                   : Named(outputServerDevices_, outputs_.front().serverDevice);
    }
    if (deviceId >= outputs().size()) {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    return Named(outputServerDevices_, outputs_[deviceId].serverDevice);
}

// The wave mapper records from the server's default source while the server lists the inputs.
const PulseDevice* LinuxServices::serverInput(UINT_PTR deviceId, MMRESULT& error) {
    error = MMSYSERR_NOERROR;
    if (IsMapper(deviceId)) {
        inputs();
        return inputs_.empty() || inputs_.front().serverDevice.empty()
                   ? nullptr
                   : Named(inputServerDevices_, defaultSource_);
    }
    if (deviceId >= inputs().size()) {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    return Named(inputServerDevices_, inputs_[deviceId].serverDevice);
}

MMRESULT LinuxServices::doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) {
    MMRESULT error = MMSYSERR_NOERROR;
    const PulseDevice* sink = serverOutput(uDeviceID, error);
    return error != MMSYSERR_NOERROR ? error : CopyLayout(sink, wl);
}

MMRESULT LinuxServices::doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) {
    MMRESULT error = MMSYSERR_NOERROR;
    const PulseDevice* source = serverInput(uDeviceID, error);
    return error != MMSYSERR_NOERROR ? error : CopyLayout(source, wl);
}

// The sink's monitor by the server's own name for it, found in the current input list.
MMRESULT LinuxServices::doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) {
    MMRESULT error = MMSYSERR_NOERROR;
    const PulseDevice* sink = serverOutput(uDeviceID, error);
    if (error != MMSYSERR_NOERROR) {
        return error;
    }
    if (sink == nullptr || sink->monitorSource.empty()) {
        return MMSYSERR_NOTSUPPORTED;
    }
    const std::vector<Endpoint>& listed = inputs();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const Endpoint& e) {
        return e.serverDevice == sink->monitorSource;
    });
    if (found == listed.end()) {
        return MMSYSERR_NOTSUPPORTED;
    }
    uInputID = static_cast<UINT>(found - listed.begin());
    return MMSYSERR_NOERROR;
}

} // namespace vantor
