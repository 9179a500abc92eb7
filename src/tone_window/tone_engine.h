// The tone engine's state as the main window's rules keep it, under the window's own names.
// Sees the audio records (mmsystem.h): include it where the engine's state is read, never
// beside <windows.h>.
#pragma once

#include "mmsystem.h"
#include "tone.h"

#include <array>
#include <cstdint>

namespace vantor {

// A looped block plays this many times: ten hours of sound.
inline constexpr DWORD LoopCount = 36000;

struct ToneEngine {
    HWAVEOUT hWaveOut = nullptr;
    WAVEHDR WaveHeader{};
    int32_t Playing = 0;
    int32_t SampleRate = 0;
    std::array<int16_t, 2 * MaxSampleFrames> SampleBuffer{};
};

} // namespace vantor
