// The output's loopback on Windows: which render endpoint each WINMM output is, and the input
// that waveOutGetMonitor names in the state this platform gives (the loopback where it records,
// the sound server's monitor by its name where it does not).
#pragma once

namespace vantor::check {

// Runs the checks; 0 when every one passed.
int Loopback();

// Prints "yes" when the loopback of the render endpoint named `output` (as WINMM names it)
// records here, "no" when it does not; 1 when no endpoint has that name.
int LoopbackRecords(const char* output);

} // namespace vantor::check
