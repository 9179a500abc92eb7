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

    MMRESULT open(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX* pwfx, MessageTarget* callback,
                  DWORD flags);
    // WAVERR_STILLPLAYING while buffers are queued, whatever the platform would say.
    MMRESULT close(HWAVEIN hwi);
    MMRESULT prepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT unprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT addBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
    MMRESULT start(HWAVEIN hwi);
    MMRESULT stop(HWAVEIN hwi);
    MMRESULT reset(HWAVEIN hwi);
    MMRESULT getPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt);
    MMRESULT getFailure(HWAVEIN hwi, LPSTR text, UINT size);

private:
    struct OpenInput;
    OpenInput* find(HWAVEIN hwi);

    std::map<HWAVEIN, std::unique_ptr<OpenInput>> open_;
};

} // namespace vantor
