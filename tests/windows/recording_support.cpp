/*
 * Builds the format and buffers for a wave input, queues them, and polls how far recording has
 * come. The input's handle comes from the caller, who also opens, starts, stops and closes it.
 * Buffers go in with PrepareAndAdd and are released with UnprepareAll once the driver has returned
 * them, so the Buffers object must outlive that span.
 */
#include "recording_support.h"

#include <thread>

namespace vantor::check {

namespace {
constexpr std::chrono::milliseconds PollStep{10};
}

WAVEFORMATEX StereoFormat(DWORD rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = rate;
    // A frame is 2 channels of 2 bytes, so 44100 frames a second make 176400 bytes.
    format.nAvgBytesPerSec = rate * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    return format;
}

std::string Text(WinmmServices& services, MMRESULT result) {
    char text[MAXERRORLENGTH] = {};
    services.waveOutGetErrorTextA(result, text, sizeof text);
    return std::to_string(result) + " \"" + text + "\"";
}

Buffers::Buffers(const std::vector<DWORD>& frames) {
    for (const DWORD length : frames) {
        // Allocated singly, so a header stays at its address while buffers_ grows; the driver and
        // indexOf rely on that address.
        auto buffer = std::make_unique<Buffer>();
        buffer->data.assign(std::size_t{length} * 4, '\0');
        buffer->header.lpData = buffer->data.data();
        buffer->header.dwBufferLength = length * 4;
        buffers_.push_back(std::move(buffer));
    }
}

std::size_t Buffers::indexOf(const WAVEHDR* header) const {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (&buffers_[i]->header == header) {
            return i;
        }
    }
    return buffers_.size();
}

MMRESULT PrepareAndAdd(WinmmServices& services, HWAVEIN input, Buffers& buffers, std::size_t from,
                       std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (const MMRESULT prepared =
                services.waveInPrepareHeader(input, &buffers[i], sizeof(WAVEHDR));
            prepared != MMSYSERR_NOERROR) {
            // Buffers before i stay prepared and queued; the caller has to release them.
            return prepared;
        }
        if (const MMRESULT added = services.waveInAddBuffer(input, &buffers[i], sizeof(WAVEHDR));
            added != MMSYSERR_NOERROR) {
            return added;
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareAll(WinmmServices& services, HWAVEIN input, Buffers& buffers) {
    MMRESULT result = MMSYSERR_NOERROR;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const MMRESULT unprepared =
            services.waveInUnprepareHeader(input, &buffers[i], sizeof(WAVEHDR));
        // Keeps the first failure but still tries the remaining headers.
        result = result == MMSYSERR_NOERROR ? unprepared : result;
    }
    return result;
}

std::optional<DWORD> Position(WinmmServices& services, HWAVEIN input, UINT type, UINT* answered) {
    MMTIME time{};
    time.wType = type;
    if (services.waveInGetPosition(input, &time, sizeof time) != MMSYSERR_NOERROR) {
        return std::nullopt;
    }
    // The device may answer in another unit than the one asked for, and says so in wType.
    if (answered != nullptr) {
        *answered = time.wType;
    }
    return time.u.cb;
}

bool WaitForPosition(WinmmServices& services, HWAVEIN input, DWORD frames) {
    const auto deadline = std::chrono::steady_clock::now() + NoticeTimeout;
    // A failed query counts as position 0, so polling goes on until the deadline.
    while (Position(services, input, TIME_SAMPLES).value_or(0) < frames) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollStep);
    }
    return true;
}

std::string FailureText(WinmmServices& services, HWAVEIN input) {
    // The "x" remains visible if the call succeeds without writing a text.
    char text[MAXERRORLENGTH] = "x";
    const MMRESULT result = services.waveInGetFailureA(input, text, sizeof text);
    return result == MMSYSERR_NOERROR ? text : "(result " + std::to_string(result) + ")";
}

} // namespace vantor::check
