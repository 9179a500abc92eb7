// The audio services on Windows: each operation goes to WINMM's function of the same name.
// Completion arrives on WINMM's own thread and is handed to the MessageTarget as MM_WOM_DONE or
// MM_WIM_DATA; an input's MM_WIM_OPEN and MM_WIM_CLOSE are posted here as its open and close
// return.
#pragma once

#include "mmsystem.h"
#include "winmm_inputs.h"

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

    UINT waveOutGetNumDevs() override;
    MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) override;
    MMRESULT waveOutGetVolume(HWAVEOUT hwo, DWORD* pdwVolume) override;
    MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) override;
    MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) override;
    MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                         MessageTarget* dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) override;
    MMRESULT waveOutClose(HWAVEOUT hwo) override;
    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveOutReset(HWAVEOUT hwo) override;
    MMRESULT waveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) override;
    MMRESULT waveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) override;
    MMRESULT waveOutGetMonitor(UINT_PTR uDeviceID, UINT* puInputID) override;

    UINT waveInGetNumDevs() override;
    MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) override;
    MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                        MessageTarget* dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) override;
    MMRESULT waveInClose(HWAVEIN hwi) override;
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) override;
    MMRESULT waveInStart(HWAVEIN hwi) override;
    MMRESULT waveInStop(HWAVEIN hwi) override;
    MMRESULT waveInReset(HWAVEIN hwi) override;
    MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) override;
    MMRESULT waveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) override;
    MMRESULT waveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) override;

    UINT mixerGetNumDevs() override;
    MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA* pmxcaps, UINT cbmxcaps) override;
    MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA* pmxl, DWORD fdwInfo) override;

    // True once the platform has refused the volume on a device identifier: the level is then
    // kept here and given to every handle this layer opens.
    bool keepsVolumeItself() const { return identifierVolumeRefused_; }

private:
    struct OpenDevice;
    OpenDevice* findOpen(HWAVEOUT hwo);
    MMRESULT checkDeviceId(UINT deviceId);

    std::map<HWAVEOUT, std::unique_ptr<OpenDevice>> open_;
    WinmmInputs inputs_;
    std::optional<DWORD> keptVolume_;
    bool identifierVolumeRefused_ = false;
};

} // namespace vantor
