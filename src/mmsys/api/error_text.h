// Plain-language texts for the audio result codes: the Linux services' and the simulated
// services' texts. WINMM gives its own.
#pragma once

#include "mmsystem.h"

#include <string_view>

namespace vantor {

// The text for a result code; empty for a code that has none.
std::string_view MmErrorText(MMRESULT code);

// waveOutGetErrorTextA's behaviour: copies the text, cut to fit and always zero-terminated.
// MMSYSERR_INVALPARAM for no buffer or a size of 0, MMSYSERR_BADERRNUM for an unknown code
// (the buffer then holds the empty text).
MMRESULT CopyErrorText(MMRESULT code, LPSTR buffer, UINT bufferSize);

} // namespace vantor
