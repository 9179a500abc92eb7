// The audio services that the program plays through: WINMM's. Apart from the windows, whose
// headers cannot be seen beside the audio layer's own records.
#pragma once

#include <memory>

class AudioServices;

namespace vantor::win32 {

struct DeleteAudioServices {
    void operator()(AudioServices* services) const;
};
using AudioServicesPtr = std::unique_ptr<AudioServices, DeleteAudioServices>;

AudioServicesPtr MakeAudioServices();

} // namespace vantor::win32
