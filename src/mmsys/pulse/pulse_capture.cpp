#include "pulse_capture.h"

namespace vantor {

MMRESULT OpenPulseCapture(const std::string& /*sourceName*/, const WAVEFORMATEX& /*format*/,
                          std::unique_ptr<CaptureDevice>& /*device*/, std::string& detail) {
    detail = "recording from the sound server is not built yet";
    return MMSYSERR_NOTSUPPORTED;
}

} // namespace vantor
