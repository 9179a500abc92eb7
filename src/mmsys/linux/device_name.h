// A device's or a line's name in a record's fixed field.
#pragma once

#include "alsa_endpoints.h"
#include "fixed_field.h"

#include <cstddef>
#include <string>

namespace vantor {

// Cut between two characters to fit, and terminated.
template <std::size_t N> void CopyName(char (&field)[N], const std::string& name) {
    SetTerminatedField(field, FitName(name, N));
}

} // namespace vantor
