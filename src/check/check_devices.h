// The devices as the check names and pairs them: names from their records, and which input is
// the monitor of which output, as the services say.
#pragma once

#include "mmsystem.h"

#include <string>

namespace vantor::check {

// A device's name as the layer gives it; empty when its record cannot be read.
std::string OutputName(AudioServices& services, UINT device);
std::string InputName(AudioServices& services, UINT device);

// The input that records what `output` renders (its monitor), as the services say; WAVE_MAPPER
// when there is none. WAVE_MAPPER as the output stands for the default output.
UINT MonitorOf(AudioServices& services, UINT output);
// Whether `input` is the monitor of some output: a recording of the digital path.
bool IsMonitorInput(AudioServices& services, UINT input);

} // namespace vantor::check
