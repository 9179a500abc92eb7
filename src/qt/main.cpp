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
    auto services = std::make_unique<PlatformServices>();
#ifndef _WIN32
    // The device list is read while Qt connects to the display and builds the window.
    services->prefetchOutputs();
#endif
    vantor::VantorApplication app(argc, argv);
    return vantor::RunVantor(app, [&services] { return std::move(services); });
}
