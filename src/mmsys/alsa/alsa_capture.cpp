#include "alsa_capture.h"

namespace vantor {

MMRESULT OpenAlsaCapture(const std::string& /*pcmName*/, const WAVEFORMATEX& /*format*/,
                         std::unique_ptr<CaptureDevice>& /*device*/, std::string& detail) {
    detail = "recording from ALSA is not built yet";
    return MMSYSERR_NOTSUPPORTED;
}

} // namespace vantor
