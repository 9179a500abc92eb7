/*
 * Derives a two-byte version from ALSA's headers and replaces the library's global error printer
 * with an empty one.
 */
#include "alsa_library.h"

#include <alsa/asoundlib.h>

namespace vantor {
namespace {

void DiscardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

} // namespace

unsigned AlsaDriverVersion() {
    return SND_LIB_VERSION >> 8;
}

void SilenceAlsaDiagnostics() {
    snd_lib_error_set_handler(&DiscardAlsaMessage);
}

} // namespace vantor
