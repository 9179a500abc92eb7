// The Linux services' recording half: each open input routed to its stream, which records
// from a sound server's source through libpulse or from an ALSA PCM.
#include "alsa_capture.h"
#include "fixed_field.h"
#include "input_stream.h"
#include "linux_services.h"
#include "open_arguments.h"
#include "pulse_capture.h"

namespace vantor {

MMRESULT LinuxServices::waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                                   MessageTarget* dwCallback, DWORD_PTR /*dwInstance*/,
                                   DWORD fdwOpen) {
    if (const MMRESULT refused = CheckInputOpenArguments(phwi, pwfx, dwCallback, fdwOpen);
        refused != MMSYSERR_NOERROR) {
        return refused;
    }
    MMRESULT unknown = MMSYSERR_NOERROR;
    const PulseDevice* source = serverInput(uDeviceID, unknown);
    if (unknown != MMSYSERR_NOERROR) {
        return unknown;
    }
    const WAVEFORMATEX format = *pwfx;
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
    // A server's source records in its own layout; an ALSA PCM in stereo, at any rate the
    // device itself takes.
    if (!(pcmName.empty() ? IsRecordableFormat(format) : IsPlayableFormat(format))) {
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

MMRESULT LinuxServices::waveInClose(HWAVEIN hwi) {
    InputStream* stream = findInput(hwi);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (stream->busy()) {
        return WAVERR_STILLPLAYING;
    }
    const auto closed = inputStreams_.extract(reinterpret_cast<std::uintptr_t>(hwi));
    closed.mapped()->postClosed();
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::onInputHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh,
                                      MMRESULT (InputStream::*operation)(WAVEHDR&)) {
    InputStream* stream = findInput(hwi);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    return (stream->*operation)(*pwh);
}

MMRESULT LinuxServices::onInput(HWAVEIN hwi, MMRESULT (InputStream::*operation)()) {
    InputStream* stream = findInput(hwi);
    return stream == nullptr ? MMSYSERR_INVALHANDLE : (stream->*operation)();
}

MMRESULT LinuxServices::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader(hwi, pwh, cbwh, &InputStream::prepare);
}

MMRESULT LinuxServices::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader(hwi, pwh, cbwh, &InputStream::unprepare);
}

MMRESULT LinuxServices::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader(hwi, pwh, cbwh, &InputStream::addBuffer);
}

MMRESULT LinuxServices::waveInStart(HWAVEIN hwi) {
    return onInput(hwi, &InputStream::start);
}

MMRESULT LinuxServices::waveInStop(HWAVEIN hwi) {
    return onInput(hwi, &InputStream::stop);
}

MMRESULT LinuxServices::waveInReset(HWAVEIN hwi) {
    return onInput(hwi, &InputStream::reset);
}

MMRESULT LinuxServices::waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) {
    InputStream* stream = findInput(hwi);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) {
        return MMSYSERR_INVALPARAM;
    }
    const std::uint64_t frames = stream->framesRecorded();
    if (pmmt->wType == TIME_SAMPLES) {
        pmmt->u.sample = static_cast<DWORD>(frames);
    } else {
        pmmt->wType = TIME_BYTES;
        pmmt->u.cb = static_cast<DWORD>(frames * stream->frameBytes());
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::waveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    InputStream* stream = findInput(hwi);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pszText == nullptr || cchText == 0) {
        return MMSYSERR_INVALPARAM;
    }
    CopyTerminated(pszText, cchText, stream->failure());
    return MMSYSERR_NOERROR;
}

std::string LinuxServices::lastInputError(HWAVEIN hwi) {
    InputStream* stream = findInput(hwi);
    return stream == nullptr ? lastInputOpenError_ : stream->lastError();
}

} // namespace vantor
