// The services' device identifiers of a sound server's sink or source, by the server's name.
#pragma once

#include "linux_services.h"

#include <string>

constexpr UINT kNoDevice = 0xFFFFFFFEu;

inline UINT OutputOfSink(vantor::LinuxServices& services, const std::string& sink) {
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (services.outputServerDevice(id) == sink) {
            return id;
        }
    }
    return kNoDevice;
}

inline UINT InputOfSource(vantor::LinuxServices& services, const std::string& source) {
    const UINT count = services.waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (services.inputServerDevice(id) == source) {
            return id;
        }
    }
    return kNoDevice;
}
