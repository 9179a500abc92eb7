// A block played into the null sink and recorded back from its monitor through waveIn*.
#pragma once

#include "check_list.h"
#include "mmsystem.h"
#include "winmm_services.h"

namespace vantor::check {

// Records the monitor at `rate` while a second of tone plays at 44100 Hz, then checks the
// recording: sample for sample at 44100 Hz, by frequency, level and length at any other rate,
// where the sound server resamples.
void CheckRecordedBlock(WinmmServices& services, UINT monitor, DWORD rate, Checks& checks);

} // namespace vantor::check
