// Vantor: plays an exact sine tone on a chosen output device and reports the audio devices.
#include "alsa_services.h"
#include "application.h"
#include "startup.h"

#include <memory>

int main(int argc, char* argv[]) {
    vantor::VantorApplication app(argc, argv);
    return vantor::RunVantor(app, [] { return std::make_unique<vantor::AlsaServices>(); });
}
