#include "winmm_inputs.h"

#include "fixed_field.h"
#include "winmm_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;

// How long going away waits for the platform to give back what a reset returned.
constexpr auto kCloseWait = 1s;
constexpr auto kCloseRetry = 10ms;

// A result that means the recording cannot go on, in the words the Linux inputs use;
// the empty text for a refusal of the call's own arguments.
std::string PlainInputFailure(MMRESULT result) {
    switch (result) {
    case MMSYSERR_NODRIVER:
    case MMSYSERR_NOTENABLED:
    case MMSYSERR_BADDEVICEID:
        return "The audio device went away or its sound server stopped.";
    case MMSYSERR_ERROR:
    case MMSYSERR_NOMEM:
        return "The audio device or its sound server reported an error.";
    default:
        return {};
    }
}

// `position` in `wanted` (TIME_SAMPLES or TIME_BYTES), from the unit the platform answered in.
DWORD PositionIn(UINT wanted, const winmm::Position& position, DWORD blockAlign) {
    if (position.type == wanted || blockAlign == 0) {
        return position.value;
    }
    if (position.type == TIME_BYTES) {
        return position.value / blockAlign;
    }
    return position.value * blockAlign;
}

} // namespace

// One open input. Its address is the handle that callers see. The platform returns buffers on
// its own thread, or inside a reset on the caller's; the record of what is queued is kept under
// `mutex`, and a buffer's message is posted under it, so that a close that finds nothing queued
// comes after every MM_WIM_DATA.
struct WinmmInputs::OpenInput {
    winmm::Handle platform = nullptr;
    MessageTarget* target = nullptr;
    DWORD blockAlign = 0;
    // Always given to the platform, even with no target: the queue is kept from it.
    winmm::DataSink sink{&OpenInput::Returned, this};
    // Set while this layer goes away: the reset it makes then is not the caller's.
    std::atomic<bool> quiet{false};
    // The caller's thread alone.
    std::string failure;

    std::mutex mutex;
    std::vector<WAVEHDR*> queued; // added and not yet returned, oldest first

    HWAVEIN handle() { return reinterpret_cast<HWAVEIN>(this); }

    bool isQueued(const WAVEHDR* header) {
        std::lock_guard lock(mutex);
        return std::find(queued.begin(), queued.end(), header) != queued.end();
    }

    bool anyQueued() {
        std::lock_guard lock(mutex);
        return !queued.empty();
    }

    void forget(const WAVEHDR* header) {
        std::lock_guard lock(mutex);
        std::erase(queued, header);
    }

    // A buffer came back: hand it over and return, with no call back into WINMM.
    static void Returned(void* context, void* data) {
        auto* input = static_cast<OpenInput*>(context);
        auto* header = static_cast<WAVEHDR*>(data);
        std::lock_guard lock(input->mutex);
        std::erase(input->queued, header);
        if (input->target != nullptr && !input->quiet.load()) {
            input->target->postInputMessage(MM_WIM_DATA, input->handle(), header);
        }
    }
};

WinmmInputs::WinmmInputs() = default;

WinmmInputs::~WinmmInputs() {
    for (auto& [handle, input] : open_) {
        input->quiet = true;
        winmm::InReset(input->platform);
        // A platform may hand the buffers back after its reset has returned.
        const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
        while (input->anyQueued() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kCloseRetry);
        }
        if (winmm::InClose(input->platform) != MMSYSERR_NOERROR) {
            // Still open: the platform may yet call into the record, so it is never freed.
            static_cast<void>(input.release());
        }
    }
}

WinmmInputs::OpenInput* WinmmInputs::find(HWAVEIN hwi) {
    const auto found = open_.find(hwi);
    return found == open_.end() ? nullptr : found->second.get();
}

bool WinmmInputs::isOpen(HWAVEIN hwi) {
    return find(hwi) != nullptr;
}

MMRESULT WinmmInputs::open(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX& wfx,
                           MessageTarget* callback, DWORD flags) {
    const winmm::Format format{wfx.wFormatTag,      wfx.nChannels,   wfx.nSamplesPerSec,
                               wfx.nAvgBytesPerSec, wfx.nBlockAlign, wfx.wBitsPerSample};
    if ((flags & WAVE_FORMAT_QUERY) != 0) {
        return winmm::InQueryFormat(deviceId, format);
    }
    auto input = std::make_unique<OpenInput>();
    input->target = (flags & CALLBACK_WINDOW) != 0 ? callback : nullptr;
    input->blockAlign = wfx.nBlockAlign;
    // The sink lives in the record, which outlives every notification of the handle.
    const MMRESULT result = winmm::InOpen(input->platform, deviceId, format, input->sink);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    *phwi = input->handle();
    MessageTarget* target = input->target;
    open_.emplace(*phwi, std::move(input));
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_OPEN, *phwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WinmmInputs::close(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    // Some platforms close with buffers queued and never give them back.
    if (input->anyQueued()) {
        return WAVERR_STILLPLAYING;
    }
    const MMRESULT result = winmm::InClose(input->platform);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    MessageTarget* target = input->target;
    open_.erase(hwi);
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_CLOSE, hwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WinmmInputs::prepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return winmm::InPrepareHeader(find(hwi)->platform, &wh, cbwh);
}

MMRESULT WinmmInputs::unprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return winmm::InUnprepareHeader(find(hwi)->platform, &wh, cbwh);
}

MMRESULT WinmmInputs::addBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    OpenInput* input = find(hwi);
    WAVEHDR* pwh = &wh;
    if (input->isQueued(pwh)) {
        return WAVERR_STILLPLAYING;
    }
    // Queued before the platform has it, so that its return, which may come at once on the
    // platform's thread, finds it.
    {
        std::lock_guard lock(input->mutex);
        input->queued.push_back(pwh);
    }
    const MMRESULT result = winmm::InAddBuffer(input->platform, pwh, cbwh);
    if (result != MMSYSERR_NOERROR) {
        input->forget(pwh);
        if (std::string failure = PlainInputFailure(result); !failure.empty()) {
            input->failure = std::move(failure);
        }
    }
    return result;
}

MMRESULT WinmmInputs::start(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    const MMRESULT result = winmm::InStart(input->platform);
    input->failure = result == MMSYSERR_NOERROR ? std::string() : PlainInputFailure(result);
    return result;
}

MMRESULT WinmmInputs::stop(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    return winmm::InStop(input->platform);
}

MMRESULT WinmmInputs::reset(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    return winmm::InReset(input->platform);
}

// Asked in samples or bytes, whichever the caller wants; the answer is given in that unit when
// the platform answers in the other.
MMRESULT WinmmInputs::getPosition(HWAVEIN hwi, MMTIME& mmt) {
    OpenInput* input = find(hwi);
    const UINT wanted = mmt.wType == TIME_SAMPLES ? TIME_SAMPLES : TIME_BYTES;
    winmm::Position position{wanted, 0};
    const MMRESULT result = winmm::InGetPosition(input->platform, position);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    if (position.type != TIME_SAMPLES && position.type != TIME_BYTES) {
        return MMSYSERR_ERROR;
    }
    mmt.wType = wanted;
    mmt.u.cb = PositionIn(wanted, position, input->blockAlign);
    return MMSYSERR_NOERROR;
}

MMRESULT WinmmInputs::getFailure(HWAVEIN hwi, LPSTR text, UINT size) {
    CopyTerminated(text, size, find(hwi)->failure);
    return MMSYSERR_NOERROR;
}

} // namespace vantor
