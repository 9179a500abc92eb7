// The waveform-audio and mixer services that the windows, the report and the check call, in two
// halves: the public operations, the front, which check the caller's arguments once for every
// backend and answer a bad one with the platform's result code; and the backend operations
// (do...), which a backend fills and which run only for arguments that passed the front.
#pragma once

#include "mmsystem.h"

#include <cstdint>

// A volume call's target names a device when it is WAVE_MAPPER (as a 32-bit or a pointer-wide
// value) or a number below this; no backend hands out a handle there.
constexpr std::uintptr_t kFirstHandleValue = 0x10000;

// A call that the front answered itself, for its arguments (a bad one, or an error text asked
// into no room), with the arguments as the caller gave them (those it has).
struct RefusedCall {
    const char* operation = "";           // the interface's name, e.g. "waveOutWrite"
    MMRESULT result = MMSYSERR_NOERROR;   // what the caller got
    std::uintptr_t target = 0;            // the handle, device or mixer identifier
    const void* record = nullptr;         // the header, record, text buffer or name
    UINT size = 0;                        // the record's or text buffer's size
    const WAVEFORMATEX* format = nullptr; // an open's format
    DWORD flags = 0;                      // an open's or a line query's flags
};

// Every operation is called from one thread (the user interface's); completion arrives through
// the MessageTarget given to waveOutOpen. Callers see only the public operations; the backend
// operations are the seam that each backend (Linux, WINMM, the tests' simulation) fills.
class AudioServices {
public:
    virtual ~AudioServices() = default;

    UINT waveOutGetNumDevs() { return doWaveOutGetNumDevs(); }
    MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc);
    // `hwo` is an open handle or a device identifier (DeviceIdAsHandle), the wave mapper too.
    MMRESULT waveOutGetVolume(HWAVEOUT hwo, DWORD* pdwVolume);
    MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
    MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);
    MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                         MessageTarget* dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
    MMRESULT waveOutClose(HWAVEOUT hwo);
    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveOutReset(HWAVEOUT hwo);
    // Why the last completed block on `hwo` ended before its end (the device failed or went
    // away), as a plain sentence; the empty text when it played to its end or was reset.
    MMRESULT waveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText);
    // The name the system shows for what `hwo` plays (a sound server's volume control lists the
    // stream by it). Where the system shows no such name the call is accepted and changes nothing.
    MMRESULT waveOutSetStreamName(HWAVEOUT hwo, const char* pszName);
    // The output's own rate and channel layout (WAVE_MAPPER: the default output's);
    // MMSYSERR_NOTSUPPORTED when the system does not tell it for this device.
    MMRESULT waveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl);
    // The input that records what the output renders: its monitor, as the system says it is
    // (WAVE_MAPPER: the default output's). MMSYSERR_NOTSUPPORTED when it has none.
    MMRESULT waveOutGetMonitor(UINT_PTR uDeviceID, UINT* puInputID);

    UINT waveInGetNumDevs() { return doWaveInGetNumDevs(); }
    MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic);
    // Recording: buffers are filled and returned in the order they were added, each with one
    // MM_WIM_DATA (WHDR_DONE set, dwBytesRecorded what it holds). Stop returns the buffer in
    // progress if it holds anything; reset returns every queued buffer; closing with buffers
    // queued fails with WAVERR_STILLPLAYING.
    MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                        MessageTarget* dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
    MMRESULT waveInClose(HWAVEIN hwi);
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT waveInStart(HWAVEIN hwi);
    MMRESULT waveInStop(HWAVEIN hwi);
    MMRESULT waveInReset(HWAVEIN hwi);
    // TIME_SAMPLES and TIME_BYTES since the open or the last reset; any other wType is answered
    // in TIME_BYTES, as the platform does.
    MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt);
    // Why the recording on `hwi` ended by itself (the device failed or went away), as a plain
    // sentence; the empty text while none did. It stays through the stop and the reset that
    // collect the buffers, until the next start.
    MMRESULT waveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText);
    // The input's own rate and channel layout, as waveOutGetLayout. Opened in exactly this
    // format (16-bit PCM), an input records its channels in this order and these positions.
    MMRESULT waveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl);

    UINT mixerGetNumDevs() { return doMixerGetNumDevs(); }
    MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA* pmxcaps, UINT cbmxcaps);
    MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA* pmxl, DWORD fdwInfo);

protected:
    // What the front has checked before a backend operation runs, and what it answered:
    // - Handles: one of the backend's own open ones, as isOpen says
    //   (MMSYSERR_INVALHANDLE), before anything else of the call.
    // - Headers: there and at least sizeof(WAVEHDR) (MMSYSERR_INVALPARAM); their flags, length
    //   and data the backend checks.
    // - Capability records: there (MMSYSERR_INVALPARAM); the backend copies at most `size`
    //   bytes. Layout and time records: there and whole; the monitor's answer: there; the line
    //   record: there with cbStruct >= sizeof(MIXERLINEA) (all MMSYSERR_INVALPARAM).
    // - Text buffers: there (MMSYSERR_INVALPARAM) with room for at least the terminating zero
    //   (the layer's own texts: MMSYSERR_INVALPARAM; an error text into no room: nothing to
    //   write, MMSYSERR_NOERROR, as the platform answers). The stream name: there.
    // - Opens: the format and (but for an input's WAVE_FORMAT_QUERY) the handle's place there
    //   (MMSYSERR_INVALPARAM), the flags CALLBACK_NULL or CALLBACK_WINDOW, an input's with
    //   WAVE_FORMAT_QUERY (MMSYSERR_INVALFLAG). A window callback may come without a target,
    //   as the platform allows: it then gets no messages. The format's members, and whether
    //   the device identifier is in range (MMSYSERR_BADDEVICEID), the backend checks.
    // - Volume: after the value's place (MMSYSERR_INVALPARAM), the value a volume call names is
    //   an open handle of the backend (the handle operations), else a device identifier
    //   (WAVE_MAPPER or below kFirstHandleValue: the device operations, which check the range),
    //   else no handle (MMSYSERR_INVALHANDLE).
    // - Device identifiers of the other queries, and a line query's flags: the backend checks.
    virtual bool isOpen(HWAVEOUT hwo) = 0;
    virtual bool isOpen(HWAVEIN hwi) = 0;
    virtual UINT doWaveOutGetNumDevs() = 0;
    virtual MMRESULT doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc, UINT cbwoc) = 0;
    virtual MMRESULT doWaveOutGetVolume(HWAVEOUT hwo, DWORD& volume) = 0;
    virtual MMRESULT doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) = 0;
    virtual MMRESULT doWaveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) = 0;
    virtual MMRESULT doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) = 0;
    virtual MMRESULT doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) = 0;
    virtual MMRESULT doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                   MessageTarget* dwCallback, DWORD fdwOpen) = 0;
    virtual MMRESULT doWaveOutClose(HWAVEOUT hwo) = 0;
    virtual MMRESULT doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveOutReset(HWAVEOUT hwo) = 0;
    virtual MMRESULT doWaveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) = 0;
    virtual MMRESULT doWaveOutSetStreamName(HWAVEOUT hwo, const char* pszName) = 0;
    virtual MMRESULT doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) = 0;
    virtual MMRESULT doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) = 0;

    virtual UINT doWaveInGetNumDevs() = 0;
    virtual MMRESULT doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) = 0;
    // `phwi` is null only for WAVE_FORMAT_QUERY.
    virtual MMRESULT doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                  MessageTarget* dwCallback, DWORD fdwOpen) = 0;
    virtual MMRESULT doWaveInClose(HWAVEIN hwi) = 0;
    virtual MMRESULT doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) = 0;
    virtual MMRESULT doWaveInStart(HWAVEIN hwi) = 0;
    virtual MMRESULT doWaveInStop(HWAVEIN hwi) = 0;
    virtual MMRESULT doWaveInReset(HWAVEIN hwi) = 0;
    virtual MMRESULT doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) = 0;
    virtual MMRESULT doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) = 0;
    virtual MMRESULT doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) = 0;

    virtual UINT doMixerGetNumDevs() = 0;
    virtual MMRESULT doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) = 0;
    virtual MMRESULT doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) = 0;

    // Told of every call the front answered itself; no backend operation ran for it. A backend that
    // keeps a record of the calls made (the tests' simulation) records it here.
    virtual void refused(const RefusedCall& /*call*/) {}

private:
    MMRESULT refuse(const RefusedCall& call);
    template <class Handle>
    MMRESULT onHandle(const char* operation, Handle h, MMRESULT (AudioServices::*run)(Handle));
    template <class Handle>
    MMRESULT onHeader(const char* operation, Handle h, WAVEHDR* pwh, UINT cbwh,
                      MMRESULT (AudioServices::*run)(Handle, WAVEHDR&, UINT));
    template <class Handle>
    MMRESULT onText(const char* operation, Handle h, LPSTR text, UINT size,
                    MMRESULT (AudioServices::*run)(Handle, LPSTR, UINT));
};
