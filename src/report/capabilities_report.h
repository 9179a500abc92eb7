// The capabilities report: what the audio services say about every output, input and mixer
// device, as lines of text. Pure over AudioServices; it keeps nothing between calls.
#pragma once

#include "mmsystem.h"

#include <string>
#include <vector>

// Ordered lines of 8-bit text; empty lines separate the sections and the output devices.
using CapabilitiesReport = std::vector<std::string>;

// Queries every device afresh and returns the report. No query result is examined: each record
// is cleared before its query, so a failed query shows an empty name and zero counts.
CapabilitiesReport BuildCapabilitiesReport(AudioServices& services);
