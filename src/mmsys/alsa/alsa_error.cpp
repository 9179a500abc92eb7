/*
 * Prefixes ALSA's error text with the failed step, narrowing long frame-count results to int.
 */
#include "alsa_error.h"

#include <alsa/asoundlib.h>

namespace vantor {

std::string StepError(const char* step, long error) {
    return std::string(step) + ": " + snd_strerror(static_cast<int>(error));
}

} // namespace vantor
