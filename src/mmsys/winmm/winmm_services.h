// The audio services on Windows: each operation goes to WINMM's function of the same name, but
// for the recording of an output's loopback, which goes to WASAPI (windows_inputs.h).
// Completion arrives on WINMM's own thread and is handed to the MessageTarget as MM_WOM_DONE or
// MM_WIM_DATA; an input's MM_WIM_OPEN and MM_WIM_CLOSE are posted here as its open and close
// return.
#pragma once

#include "mmsystem.h"
#include "windows_inputs.h"

#include <map>
#include <memory>
#include <optional>

namespace vantor {

class WinmmServices final : public AudioServices {
public:
    WinmmServices();
    ~WinmmServices() override;
    WinmmServices(const WinmmServices&) = delete;
    WinmmServices& operator=(const WinmmServices&) = delete;

protected:
    // The backend operations, behind the front (audio_services.h says what it has checked).
    bool isOpen(HWAVEOUT hwo) override;
    bool isOpen(HWAVEIN hwi) override;
    UINT doWaveOutGetNumDevs() override;
    MMRESULT doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc, UINT cbwoc) override;
    MMRESULT doWaveOutGetVolume(HWAVEOUT hwo, DWORD& volume) override;
    MMRESULT doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) override;
    MMRESULT doWaveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) override;
    MMRESULT doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) override;
    MMRESULT doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                           MessageTarget* dwCallback, DWORD fdwOpen) override;
    MMRESULT doWaveOutClose(HWAVEOUT hwo) override;
    MMRESULT doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutReset(HWAVEOUT hwo) override;
    MMRESULT doWaveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveOutSetStreamName(HWAVEOUT hwo, const char* pszName) override;
    MMRESULT doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) override;
    MMRESULT doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) override;

    UINT doWaveInGetNumDevs() override;
    MMRESULT doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) override;
    MMRESULT doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                          MessageTarget* dwCallback, DWORD fdwOpen) override;
    MMRESULT doWaveInClose(HWAVEIN hwi) override;
    MMRESULT doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInStart(HWAVEIN hwi) override;
    MMRESULT doWaveInStop(HWAVEIN hwi) override;
    MMRESULT doWaveInReset(HWAVEIN hwi) override;
    MMRESULT doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) override;
    MMRESULT doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) override;

    UINT doMixerGetNumDevs() override;
    MMRESULT doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) override;
    MMRESULT doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) override;

public:
    // True once the platform has refused the volume on a device identifier: the level is then
    // kept here and given to every handle this layer opens.
    bool keepsVolumeItself() const { return identifierVolumeRefused_; }

private:
    struct OpenDevice;
    OpenDevice* findOpen(HWAVEOUT hwo);
    MMRESULT checkDeviceId(UINT deviceId);

    std::map<HWAVEOUT, std::unique_ptr<OpenDevice>> open_;
    WindowsInputs inputs_;
    std::optional<DWORD> keptVolume_;
    bool identifierVolumeRefused_ = false;
};

} // namespace vantor
