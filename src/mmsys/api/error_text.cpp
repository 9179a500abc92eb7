/*
 * Maps audio result codes to English sentences and copies them into a caller's buffer. The lookup
 * returns views of string literals, so nothing is allocated and a view stays valid for the whole
 * run. A code outside the switch gives an empty view, which the copying function takes as the mark
 * of an unknown code.
 */
#include "error_text.h"

#include "fixed_field.h"

#include <algorithm>
#include <cstring>

namespace vantor {

std::string_view MmErrorText(MMRESULT code) {
    switch (code) {
    case MMSYSERR_NOERROR:
        return "The operation succeeded.";
    case MMSYSERR_ERROR:
        return "The audio system reported an unexpected error.";
    case MMSYSERR_BADDEVICEID:
        return "The audio device does not exist; it may have been unplugged or removed.";
    case MMSYSERR_NOTENABLED:
        return "The audio device is not enabled.";
    case MMSYSERR_ALLOCATED:
        return "The audio device is busy: another program is using it.";
    case MMSYSERR_INVALHANDLE:
        return "The audio device handle is not valid (the device is not open).";
    case MMSYSERR_NODRIVER:
        return "No audio driver or sound server answered for this device.";
    case MMSYSERR_NOMEM:
        return "There is not enough memory for the audio operation.";
    case MMSYSERR_NOTSUPPORTED:
        return "The audio device does not support this operation.";
    case MMSYSERR_BADERRNUM:
        return "The audio error number is not known.";
    case MMSYSERR_INVALFLAG:
        return "The audio operation was given a flag it does not know.";
    case MMSYSERR_INVALPARAM:
        return "The audio operation was given an invalid parameter.";
    case WAVERR_BADFORMAT:
        return "The audio device cannot play 16-bit stereo PCM at this sample rate.";
    case WAVERR_STILLPLAYING:
        return "The audio device is still playing a block.";
    case WAVERR_UNPREPARED:
        return "The block was written without being prepared first.";
    case WAVERR_SYNC:
        return "The audio device can only be used synchronously.";
    default:
        return {};
    }
}

MMRESULT CopyErrorText(MMRESULT code, LPSTR buffer, UINT bufferSize) {
    // Must come before CopyTerminated, which computes size - 1: a size of 0 would wrap around and
    // let the copy run past the buffer.
    if (buffer == nullptr || bufferSize == 0) {
        return MMSYSERR_INVALPARAM;
    }
    const std::string_view text = MmErrorText(code);
    CopyTerminated(buffer, bufferSize, text);
    // Judged by the full text, so a cut one still succeeds: MMSYSERR_NOERROR with a 10-byte buffer
    // leaves "The opera" and the zero.
    return text.empty() ? MMSYSERR_BADERRNUM : MMSYSERR_NOERROR;
}

} // namespace vantor
