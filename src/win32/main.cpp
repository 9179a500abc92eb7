// The program's entry point: the application's start-up, its message loop and its end.
#include "CapabilitiesForm.h"
#include "audio_services.h"
#include "message_loop.h"
#include "tone_window.h"
#include "wave16.h"

#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <memory>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // COM serves the accessibility annotations of the controls.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    vantor::win32::AudioServicesPtr services;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        services = vantor::win32::MakeAudioServices();
        form1 = std::make_unique<TForm1>(instance, *services);
        Form1 = form1.get();
        form2 = std::make_unique<TForm2>(instance, form1->Handle());
        Form2 = form2.get();
        form1->Show(showCommand);
        vantor::win32::RunMessageLoop([] { return false; });
    } catch (const std::exception& error) {
        // Start-up failed before the window could show it: the standard exception display,
        // without an owner.
        ReleaseCapture();
        MessageBoxA(nullptr, vantor::ExceptionDisplayText(error.what()).c_str(),
                    vantor::ApplicationTitle, MB_OK | MB_ICONERROR);
    }
    // The audio layer goes first: stopping a tone that still plays may post its completion, and
    // the window must still exist then (its messages are no longer taken).
    services.reset();
    Form2 = nullptr;
    form2.reset();
    Form1 = nullptr;
    form1.reset();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return 0;
}
