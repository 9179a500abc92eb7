/*
 * Creates the WINMM audio services and destroys them through the pointer's own deleter.
 */
#include "audio_services.h"

#include "winmm_services.h"

namespace vantor::win32 {

void DeleteAudioServices::operator()(AudioServices* services) const {
    delete services;
}

AudioServicesPtr MakeAudioServices() {
    return AudioServicesPtr(new WinmmServices());
}

} // namespace vantor::win32
