// The argument rules of waveOutOpen that every backend applies before it touches a device.
#pragma once

#include "mmsystem.h"

namespace vantor {

// MMSYSERR_NOERROR when the arguments can be acted on, else the result code for them.
inline MMRESULT CheckOpenArguments(const HWAVEOUT* phwo, const WAVEFORMATEX* pwfx,
                                   const MessageTarget* callback, DWORD fdwOpen) {
    if (phwo == nullptr || pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) {
        return MMSYSERR_INVALFLAG;
    }
    if (fdwOpen == CALLBACK_WINDOW && callback == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

} // namespace vantor
