// The open loopbacks: an output's own recording of what it renders, kept with the rules of a
// WINMM input (buffers returned in order, each once; stop, reset and close as WinmmInputs keep
// them). The caller's headers are filled here, in 16-bit PCM at the endpoint's mix format.
#pragma once

#include "mmsystem.h"
#include "wasapi_platform.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vantor {

class LoopbackInputs {
public:
    // How a loopback's stream is opened: WASAPI's, or a test's stand-in where the platform
    // records none.
    using StreamOpener = std::function<std::unique_ptr<wasapi::LoopbackStream>(
        const std::wstring& endpointId, wasapi::FrameSink sink)>;

    explicit LoopbackInputs(StreamOpener openStream = &wasapi::LoopbackStream::Open);
    ~LoopbackInputs();
    LoopbackInputs(const LoopbackInputs&) = delete;
    LoopbackInputs& operator=(const LoopbackInputs&) = delete;

    // The input records only in its endpoint's own rate and channels, as 16-bit PCM.
    static bool Takes(const wasapi::MixFormat& mix, const WAVEFORMATEX& wfx);

    MMRESULT open(HWAVEIN* phwi, const std::wstring& endpointId, const wasapi::MixFormat& mix,
                  const WAVEFORMATEX& wfx, MessageTarget* callback, DWORD flags);
    bool isOpen(HWAVEIN hwi);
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

    StreamOpener openStream_;
    std::map<HWAVEIN, std::unique_ptr<OpenInput>> open_;
};

} // namespace vantor
