// What the recording checks of the Windows test program share: the format, buffers that keep
// their addresses, and the calls they make on an open input.
#pragma once

#include "mmsystem.h"
#include "winmm_services.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::check {

// Long enough for a notice or a second of sound on a busy machine.
constexpr std::chrono::seconds NoticeTimeout{30};

WAVEFORMATEX StereoFormat(DWORD rate);

// The platform's text for a result, with its number.
std::string Text(WinmmServices& services, MMRESULT result);

// Stereo buffers of the given lengths in frames.
class Buffers {
public:
    explicit Buffers(const std::vector<DWORD>& frames);
    WAVEHDR& operator[](std::size_t i) { return buffers_[i]->header; }
    std::size_t size() const { return buffers_.size(); }
    // Index of `header` among these, or size() when it is none of them.
    std::size_t indexOf(const WAVEHDR* header) const;

private:
    struct Buffer {
        std::vector<char> data;
        WAVEHDR header{};
    };
    std::vector<std::unique_ptr<Buffer>> buffers_;
};

// Prepares and adds buffers [from, to); the first result that is not MMSYSERR_NOERROR.
MMRESULT PrepareAndAdd(WinmmServices& services, HWAVEIN input, Buffers& buffers, std::size_t from,
                       std::size_t to);
MMRESULT UnprepareAll(WinmmServices& services, HWAVEIN input, Buffers& buffers);

// The position asked in `type`; `answered` receives the unit of the answer.
std::optional<DWORD> Position(WinmmServices& services, HWAVEIN input, UINT type,
                              UINT* answered = nullptr);
// Waits until the input has recorded `frames`; false when it has not within NoticeTimeout.
bool WaitForPosition(WinmmServices& services, HWAVEIN input, DWORD frames);

// waveInGetFailureA's text, or the result when it gives none.
std::string FailureText(WinmmServices& services, HWAVEIN input);

} // namespace vantor::check
