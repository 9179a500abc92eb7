// The Linux services' recording half: each open input routed to its stream, which records
// from a sound server's source through libpulse or from an ALSA PCM.
#include "alsa_capture.h"
#include "fixed_field.h"
#include "input_stream.h"
#include "linux_services.h"
#include "open_arguments.h"
#include "pulse_capture.h"

namespace vantor {

MMRESULT LinuxServices::doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                     MessageTarget* dwCallback, DWORD fdwOpen) {
    MMRESULT unknown = MMSYSERR_NOERROR;
    const PulseDevice* source = serverInput(uDeviceID, unknown);
    if (unknown != MMSYSERR_NOERROR) {
        return unknown;
    }
    const WAVEFORMATEX format = wfx;
    // The source's own map, when it is the one the stream records with.
    const std::vector<int> channelMap =
        source != nullptr ? source->format.channelMap : std::vector<int>{};
    std::string sourceName;
    std::string pcmName;
    if (uDeviceID == WAVE_MAPPER) {
        // The sound server's default source while the server lists the inputs.
        if (inputs_.empty() || inputs_.front().serverDevice.empty()) {
            pcmName = "default";
        }
    } else if (inputs_[uDeviceID].serverDevice.empty()) {
        pcmName = inputs_[uDeviceID].pcmName;
    } else {
        sourceName = inputs_[uDeviceID].serverDevice;
    }
    // A server's source records in any layout at any common rate; an ALSA input in stereo at
    // whatever rate its device takes, which the device itself refuses with its reason.
    if (pcmName.empty() ? !IsRecordableFormat(format) : !IsPlayableFormat(format)) {
        return WAVERR_BADFORMAT;
    }
    CaptureOpener opener;
    if (pcmName.empty()) {
        opener = [format, sourceName, channelMap](auto& device, auto& detail) {
            return OpenPulseCapture(sourceName, format, channelMap, device, detail);
        };
    } else {
        opener = [format, pcmName](auto& device, auto& detail) {
            return OpenAlsaCapture(pcmName, format, device, detail);
        };
    }
    if ((fdwOpen & WAVE_FORMAT_QUERY) != 0) {
        return MMSYSERR_NOERROR;
    }
    const auto token = nextHandle_++;
    const auto handle = reinterpret_cast<HWAVEIN>(token);
    std::unique_ptr<InputStream> stream;
    MessageTarget* target = (fdwOpen & CALLBACK_WINDOW) != 0 ? dwCallback : nullptr;
    const MMRESULT result =
        InputStream::Open(std::move(opener), format, target, handle, stream, lastInputOpenError_);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    inputStreams_.emplace(token, std::move(stream));
    *phwi = handle;
    return MMSYSERR_NOERROR;
}

InputStream* LinuxServices::findInput(HWAVEIN hwi) {
    const auto found = inputStreams_.find(reinterpret_cast<std::uintptr_t>(hwi));
    return found == inputStreams_.end() ? nullptr : found->second.get();
}

bool LinuxServices::isOpen(HWAVEIN hwi) {
    return findInput(hwi) != nullptr;
}

MMRESULT LinuxServices::doWaveInClose(HWAVEIN hwi) {
    if (findInput(hwi)->busy()) {
        return WAVERR_STILLPLAYING;
    }
    const auto closed = inputStreams_.extract(reinterpret_cast<std::uintptr_t>(hwi));
    closed.mapped()->postClosed();
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return findInput(hwi)->prepare(wh);
}

MMRESULT LinuxServices::doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return findInput(hwi)->unprepare(wh);
}

MMRESULT LinuxServices::doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return findInput(hwi)->addBuffer(wh);
}

MMRESULT LinuxServices::doWaveInStart(HWAVEIN hwi) {
    return findInput(hwi)->start();
}

MMRESULT LinuxServices::doWaveInStop(HWAVEIN hwi) {
    return findInput(hwi)->stop();
}

MMRESULT LinuxServices::doWaveInReset(HWAVEIN hwi) {
    return findInput(hwi)->reset();
}

MMRESULT LinuxServices::doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) {
    InputStream* stream = findInput(hwi);
    const std::uint64_t frames = stream->framesRecorded();
    if (mmt.wType == TIME_SAMPLES) {
        mmt.u.sample = static_cast<DWORD>(frames);
    } else {
        mmt.wType = TIME_BYTES;
        mmt.u.cb = static_cast<DWORD>(frames * stream->frameBytes());
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    CopyTerminated(pszText, cchText, findInput(hwi)->failure());
    return MMSYSERR_NOERROR;
}

std::string LinuxServices::lastInputError(HWAVEIN hwi) {
    InputStream* stream = findInput(hwi);
    return stream == nullptr ? lastInputOpenError_ : stream->lastError();
}

} // namespace vantor
