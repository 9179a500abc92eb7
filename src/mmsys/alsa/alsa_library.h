// What the services take from the ALSA library itself rather than from a device.
#pragma once

namespace vantor {

// ALSA's version as the capability records' driver version: major and minor in one word.
unsigned AlsaDriverVersion();

// ALSA reports each failure through its result codes, which we check and turn into our own
// texts; its printed diagnostics would only repeat them on the terminal.
void SilenceAlsaDiagnostics();

} // namespace vantor
