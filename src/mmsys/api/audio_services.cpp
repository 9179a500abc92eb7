// The front of the audio services: every argument rule that holds whatever the backend, checked
// once, in the order and with the result codes of the platform's own library.
#include "audio_services.h"

namespace {

// Turns a handle into a plain number, so that it can be compared with device identifiers and
// stored in RefusedCall::target, which holds handles and identifiers alike.
std::uintptr_t Value(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Decides whether a volume call's target that is no open handle names a device: a small number, or
// the wave mapper in either width. With 64-bit pointers a zero-extended WAVE_MAPPER and an
// all-ones pointer are different values, so both are tested. A null handle has the value 0 and so
// counts as device 0.
bool IsDeviceValue(std::uintptr_t value) {
    return value < kFirstHandleValue || value == WAVE_MAPPER || value == std::uintptr_t(-1);
}

// Call it only for a value that IsDeviceValue accepted: the cast keeps just the width of a UINT,
// so another handle's value could be cut down to some device's number. The value 3 stays 3, and
// the pointer-wide -1 becomes WAVE_MAPPER.
UINT AsDeviceId(std::uintptr_t value) {
    return value == std::uintptr_t(-1) ? WAVE_MAPPER : static_cast<UINT>(value);
}

// The delivery an open asks for: no messages, or messages to a target. A window callback
// without a target is taken, as the platform takes it, and gets no messages.
MMRESULT CheckDelivery(DWORD delivery) {
    // Compares the whole flag word instead of masking it, so one extra bit beside an accepted
    // delivery gives MMSYSERR_INVALFLAG.
    return delivery == CALLBACK_NULL || delivery == CALLBACK_WINDOW ? MMSYSERR_NOERROR
                                                                    : MMSYSERR_INVALFLAG;
}

// Pointers come before flags: an open with both a null format and a bad flag is answered with
// MMSYSERR_INVALPARAM.
MMRESULT CheckOutputOpen(const HWAVEOUT* phwo, const WAVEFORMATEX* pwfx, DWORD fdwOpen) {
    if (phwo == nullptr || pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return CheckDelivery(fdwOpen);
}

// WAVE_FORMAT_QUERY asks about the format alone, without a handle to fill.
MMRESULT CheckInputOpen(const HWAVEIN* phwi, const WAVEFORMATEX* pwfx, DWORD fdwOpen) {
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    // A query excuses only the missing handle place; the format is still required, because it is
    // what the query asks about.
    if ((phwi == nullptr && !query) || pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // The query bit has to be cleared first, since CheckDelivery compares the full word and would
    // otherwise turn every query down.
    return CheckDelivery(fdwOpen & ~WAVE_FORMAT_QUERY);
}

} // namespace

// Tells the backend's refused() hook before handing the result back. The result is not always an
// error: an error text asked into no room passes through here with MMSYSERR_NOERROR.
MMRESULT AudioServices::refuse(const RefusedCall& call) {
    refused(call);
    return call.result;
}

// The handle's type picks the isOpen overload, so an output handle is looked up among outputs and
// an input handle among inputs. `run` points to a virtual member, so calling it through `this`
// reaches the backend's override.
template <class Handle>
MMRESULT AudioServices::onHandle(const char* operation, Handle h,
                                 MMRESULT (AudioServices::*run)(Handle)) {
    if (!isOpen(h)) {
        return refuse({operation, MMSYSERR_INVALHANDLE, Value(h)});
    }
    return (this->*run)(h);
}

// As onHandle, with the header checked after the handle: a closed handle with a null header gives
// MMSYSERR_INVALHANDLE.
template <class Handle>
MMRESULT AudioServices::onHeader(const char* operation, Handle h, WAVEHDR* pwh, UINT cbwh,
                                 MMRESULT (AudioServices::*run)(Handle, WAVEHDR&, UINT)) {
    if (!isOpen(h)) {
        return refuse({operation, MMSYSERR_INVALHANDLE, Value(h), pwh, cbwh});
    }
    // A size above sizeof(WAVEHDR) is accepted and passed on unchanged. The size is only the
    // caller's statement; the header's own fields are not read here.
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) {
        return refuse({operation, MMSYSERR_INVALPARAM, Value(h), pwh, cbwh});
    }
    return (this->*run)(h, *pwh, cbwh);
}

// Guarantees the backend operation a buffer with room for at least one character, so it can always
// write the terminating zero.
template <class Handle>
MMRESULT AudioServices::onText(const char* operation, Handle h, LPSTR text, UINT size,
                               MMRESULT (AudioServices::*run)(Handle, LPSTR, UINT)) {
    if (!isOpen(h)) {
        return refuse({operation, MMSYSERR_INVALHANDLE, Value(h), text, size});
    }
    if (text == nullptr || size == 0) {
        return refuse({operation, MMSYSERR_INVALPARAM, Value(h), text, size});
    }
    return (this->*run)(h, text, size);
}

// The size is not checked here, not even for 0; it goes on to the backend, which limits its copy
// by it.
MMRESULT AudioServices::waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    if (pwoc == nullptr) {
        return refuse({"waveOutGetDevCapsA", MMSYSERR_INVALPARAM, uDeviceID, pwoc, cbwoc});
    }
    return doWaveOutGetDevCapsA(uDeviceID, *pwoc, cbwoc);
}

MMRESULT AudioServices::waveOutGetVolume(HWAVEOUT hwo, DWORD* pdwVolume) {
    // Unlike the handle operations, the pointer is tested first: a null `pdwVolume` with an
    // invalid handle gives MMSYSERR_INVALPARAM.
    if (pdwVolume == nullptr) {
        return refuse({"waveOutGetVolume", MMSYSERR_INVALPARAM, Value(hwo), pdwVolume});
    }
    // Open handles are tried before device numbers. The two cannot collide as long as a backend
    // hands out no handle below kFirstHandleValue.
    if (isOpen(hwo)) {
        return doWaveOutGetVolume(hwo, *pdwVolume);
    }
    if (IsDeviceValue(Value(hwo))) {
        return doWaveOutGetDeviceVolume(AsDeviceId(Value(hwo)), *pdwVolume);
    }
    return refuse({"waveOutGetVolume", MMSYSERR_INVALHANDLE, Value(hwo), pdwVolume});
}

MMRESULT AudioServices::waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    if (isOpen(hwo)) {
        return doWaveOutSetVolume(hwo, dwVolume);
    }
    if (IsDeviceValue(Value(hwo))) {
        return doWaveOutSetDeviceVolume(AsDeviceId(Value(hwo)), dwVolume);
    }
    // There is no record to report, so the refused level travels in `flags`, set by name because
    // the fields between keep their defaults.
    RefusedCall call{"waveOutSetVolume", MMSYSERR_INVALHANDLE, Value(hwo)};
    call.flags = dwVolume;
    return refuse(call);
}

MMRESULT AudioServices::waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    if (pszText == nullptr) {
        return refuse({"waveOutGetErrorTextA", MMSYSERR_INVALPARAM, mmrError, pszText, cchText});
    }
    // Tested after the pointer, so a null buffer of size 0 is still MMSYSERR_INVALPARAM. The
    // backend never sees a size of 0.
    if (cchText == 0) { // no room: nothing to write
        return refuse({"waveOutGetErrorTextA", MMSYSERR_NOERROR, mmrError, pszText, cchText});
    }
    return doWaveOutGetErrorTextA(mmrError, pszText, cchText);
}

// `dwInstance` is accepted for the interface's sake and dropped; neither the backend nor a refusal
// record receives it.
MMRESULT AudioServices::waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                                    MessageTarget* dwCallback, DWORD_PTR /*dwInstance*/,
                                    DWORD fdwOpen) {
    if (const MMRESULT refusal = CheckOutputOpen(phwo, pwfx, fdwOpen);
        refusal != MMSYSERR_NOERROR) {
        // The 0 fills the `size` field, which an open does not have, so that the format and flags
        // land in their own fields.
        return refuse({"waveOutOpen", refusal, uDeviceID, phwo, 0, pwfx, fdwOpen});
    }
    return doWaveOutOpen(*phwo, uDeviceID, *pwfx, dwCallback, fdwOpen);
}

MMRESULT AudioServices::waveOutClose(HWAVEOUT hwo) {
    return onHandle("waveOutClose", hwo, &AudioServices::doWaveOutClose);
}

MMRESULT AudioServices::waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveOutPrepareHeader", hwo, pwh, cbwh, &AudioServices::doWaveOutPrepareHeader);
}

MMRESULT AudioServices::waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveOutUnprepareHeader", hwo, pwh, cbwh,
                    &AudioServices::doWaveOutUnprepareHeader);
}

MMRESULT AudioServices::waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveOutWrite", hwo, pwh, cbwh, &AudioServices::doWaveOutWrite);
}

MMRESULT AudioServices::waveOutReset(HWAVEOUT hwo) {
    return onHandle("waveOutReset", hwo, &AudioServices::doWaveOutReset);
}

MMRESULT AudioServices::waveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) {
    return onText("waveOutGetBlockFailureA", hwo, pszText, cchText,
                  &AudioServices::doWaveOutGetBlockFailureA);
}

// Checks the handle before the name, as onText does, but an empty name is passed on.
MMRESULT AudioServices::waveOutSetStreamName(HWAVEOUT hwo, const char* pszName) {
    if (!isOpen(hwo)) {
        return refuse({"waveOutSetStreamName", MMSYSERR_INVALHANDLE, Value(hwo), pszName});
    }
    if (pszName == nullptr) {
        return refuse({"waveOutSetStreamName", MMSYSERR_INVALPARAM, Value(hwo), pszName});
    }
    return doWaveOutSetStreamName(hwo, pszName);
}

MMRESULT AudioServices::waveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) {
    // The backend operation takes no size, so this test is what assures it of a whole record to
    // fill.
    if (pwl == nullptr || cbwl < sizeof(WAVELAYOUT)) {
        return refuse({"waveOutGetLayout", MMSYSERR_INVALPARAM, uDeviceID, pwl, cbwl});
    }
    return doWaveOutGetLayout(uDeviceID, *pwl);
}

MMRESULT AudioServices::waveOutGetMonitor(UINT_PTR uDeviceID, UINT* puInputID) {
    if (puInputID == nullptr) {
        return refuse({"waveOutGetMonitor", MMSYSERR_INVALPARAM, uDeviceID, puInputID});
    }
    return doWaveOutGetMonitor(uDeviceID, *puInputID);
}

MMRESULT AudioServices::waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    if (pwic == nullptr) {
        return refuse({"waveInGetDevCapsA", MMSYSERR_INVALPARAM, uDeviceID, pwic, cbwic});
    }
    return doWaveInGetDevCapsA(uDeviceID, *pwic, cbwic);
}

MMRESULT AudioServices::waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                                   MessageTarget* dwCallback, DWORD_PTR /*dwInstance*/,
                                   DWORD fdwOpen) {
    if (const MMRESULT refusal = CheckInputOpen(phwi, pwfx, fdwOpen); refusal != MMSYSERR_NOERROR) {
        return refuse({"waveInOpen", refusal, uDeviceID, phwi, 0, pwfx, fdwOpen});
    }
    // The handle's place goes on as a pointer, not as a reference like the output's, because it
    // may be null for a query. The flags keep WAVE_FORMAT_QUERY, by which the backend can tell the
    // two apart.
    return doWaveInOpen(phwi, uDeviceID, *pwfx, dwCallback, fdwOpen);
}

MMRESULT AudioServices::waveInClose(HWAVEIN hwi) {
    return onHandle("waveInClose", hwi, &AudioServices::doWaveInClose);
}

MMRESULT AudioServices::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveInPrepareHeader", hwi, pwh, cbwh, &AudioServices::doWaveInPrepareHeader);
}

MMRESULT AudioServices::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveInUnprepareHeader", hwi, pwh, cbwh,
                    &AudioServices::doWaveInUnprepareHeader);
}

MMRESULT AudioServices::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onHeader("waveInAddBuffer", hwi, pwh, cbwh, &AudioServices::doWaveInAddBuffer);
}

MMRESULT AudioServices::waveInStart(HWAVEIN hwi) {
    return onHandle("waveInStart", hwi, &AudioServices::doWaveInStart);
}

MMRESULT AudioServices::waveInStop(HWAVEIN hwi) {
    return onHandle("waveInStop", hwi, &AudioServices::doWaveInStop);
}

MMRESULT AudioServices::waveInReset(HWAVEIN hwi) {
    return onHandle("waveInReset", hwi, &AudioServices::doWaveInReset);
}

MMRESULT AudioServices::waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) {
    if (!isOpen(hwi)) {
        return refuse({"waveInGetPosition", MMSYSERR_INVALHANDLE, Value(hwi), pmmt, cbmmt});
    }
    // Requires the whole MMTIME, since the size is not passed on. `wType` is left for the backend
    // to read.
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) {
        return refuse({"waveInGetPosition", MMSYSERR_INVALPARAM, Value(hwi), pmmt, cbmmt});
    }
    return doWaveInGetPosition(hwi, *pmmt);
}

MMRESULT AudioServices::waveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    return onText("waveInGetFailureA", hwi, pszText, cchText, &AudioServices::doWaveInGetFailureA);
}

MMRESULT AudioServices::waveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) {
    if (pwl == nullptr || cbwl < sizeof(WAVELAYOUT)) {
        return refuse({"waveInGetLayout", MMSYSERR_INVALPARAM, uDeviceID, pwl, cbwl});
    }
    return doWaveInGetLayout(uDeviceID, *pwl);
}

MMRESULT AudioServices::mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA* pmxcaps, UINT cbmxcaps) {
    if (pmxcaps == nullptr) {
        return refuse({"mixerGetDevCapsA", MMSYSERR_INVALPARAM, uMxId, pmxcaps, cbmxcaps});
    }
    return doMixerGetDevCapsA(uMxId, *pmxcaps, cbmxcaps);
}

MMRESULT AudioServices::mixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA* pmxl, DWORD fdwInfo) {
    // The size comes from the record itself, so the caller must set `cbStruct` before the call.
    // The null test has to stand first, or reading `cbStruct` would dereference a null pointer.
    if (pmxl == nullptr || pmxl->cbStruct < sizeof(MIXERLINEA)) {
        RefusedCall call{"mixerGetLineInfoA", MMSYSERR_INVALPARAM, Value(hmxobj), pmxl};
        call.flags = fdwInfo;
        return refuse(call);
    }
    return doMixerGetLineInfoA(hmxobj, *pmxl, fdwInfo);
}
