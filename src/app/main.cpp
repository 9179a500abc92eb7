// Vantor: plays an exact sine tone on a chosen output device and reports the audio devices.
#include "application.h"
#include "startup.h"
#ifdef _WIN32
#include "winmm_services.h"
using PlatformServices = vantor::WinmmServices;
#else
#include "linux_services.h"
using PlatformServices = vantor::LinuxServices;
#endif

#include <memory>

int main(int argc, char* argv[]) {
    vantor::VantorApplication app(argc, argv);
    return vantor::RunVantor(app, [] { return std::make_unique<PlatformServices>(); });
}
