// The formats that outputs and inputs take; the rules of the open's other arguments are the
// front's (audio_services.cpp).
#pragma once

#include "mmsystem.h"

#include <cstdint>

namespace vantor {

// 16-bit stereo PCM at `rate`: what the program plays and records.
inline WAVEFORMATEX StereoPcmFormat(std::int32_t rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.nAvgBytesPerSec = static_cast<DWORD>(rate) * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// The one format every output and every ALSA input takes: 16-bit stereo PCM at any rate above 0,
// which the device itself may still refuse.
inline bool IsPlayableFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 2 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 4 && f.nSamplesPerSec > 0 &&
           f.nAvgBytesPerSec == static_cast<std::uint64_t>(f.nSamplesPerSec) * 4;
}

// The rates an input records at.
constexpr DWORD kLowestRecordingRate = 8000;
constexpr DWORD kHighestRecordingRate = 192000;

// What a sound server's input takes: 16-bit PCM with 1..MAXLAYOUTCHANNELS channels, so that a
// device is recorded in its own layout (waveInGetLayout), at any rate a device runs at.
inline bool IsRecordableFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 &&
           f.nChannels <= MAXLAYOUTCHANNELS && f.nBlockAlign == 2 * f.nChannels &&
           f.nSamplesPerSec >= kLowestRecordingRate && f.nSamplesPerSec <= kHighestRecordingRate &&
           f.nAvgBytesPerSec == static_cast<std::uint64_t>(f.nSamplesPerSec) * f.nBlockAlign;
}

} // namespace vantor
