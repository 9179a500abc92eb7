/*
 * Answers questions about names and monitors by asking the services anew on each call; nothing is
 * cached here.
 */
#include "check_devices.h"

#include <cstring>

namespace vantor::check {

std::string OutputName(AudioServices& services, UINT device) {
    WAVEOUTCAPSA caps{};
    if (services.waveOutGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::string InputName(AudioServices& services, UINT device) {
    WAVEINCAPSA caps{};
    if (services.waveInGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

UINT MonitorOf(AudioServices& services, UINT output) {
    UINT input = WAVE_MAPPER;
    if (services.waveOutGetMonitor(output, &input) != MMSYSERR_NOERROR) {
        return WAVE_MAPPER;
    }
    return input;
}

bool IsMonitorInput(AudioServices& services, UINT input) {
    // WAVE_MAPPER is also what MonitorOf returns for an output without a monitor; without this
    // test, the first such output would count as a match.
    if (input == WAVE_MAPPER) {
        return false;
    }
    const UINT outputs = services.waveOutGetNumDevs();
    for (UINT output = 0; output < outputs; ++output) {
        if (MonitorOf(services, output) == input) {
            return true;
        }
    }
    return false;
}

} // namespace vantor::check
