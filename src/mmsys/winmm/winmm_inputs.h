// The open inputs on Windows: each waveIn operation goes to WINMM's function of the same name,
// with the buffer rules that WINMM does not keep everywhere kept here. The caller's headers are
// handed to WINMM as they are, so that it sees dwBytesRecorded and WHDR_DONE as WINMM sets them.
#pragma once

#include "mmsystem.h"

#include <map>
#include <memory>

namespace vantor {

class WinmmInputs {
public:
    WinmmInputs();
    // Resets and closes every input still open, without posting to its target.
    ~WinmmInputs();
    WinmmInputs(const WinmmInputs&) = delete;
    WinmmInputs& operator=(const WinmmInputs&) = delete;

    // The services' front has checked the arguments (audio_services.h); every handle below is
    // one that isOpen says is open here.
    MMRESULT open(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX& wfx, MessageTarget* callback,
                  DWORD flags);
    bool isOpen(HWAVEIN hwi);
    // WAVERR_STILLPLAYING while buffers are queued, whatever the platform would say.
    MMRESULT close(HWAVEIN hwi);
    MMRESULT prepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT unprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT addBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh);
    MMRESULT start(HWAVEIN hwi);
    MMRESULT stop(HWAVEIN hwi);
    MMRESULT reset(HWAVEIN hwi);
    MMRESULT getPosition(HWAVEIN hwi, MMTIME& mmt);
    MMRESULT getFailure(HWAVEIN hwi, LPSTR text, UINT size);

private:
    struct OpenInput;
    OpenInput* find(HWAVEIN hwi);

    std::map<HWAVEIN, std::unique_ptr<OpenInput>> open_;
};

} // namespace vantor
