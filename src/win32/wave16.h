// The main window: tone settings, playback buttons, output-device selector and menu, built from
// the common controls. Its rules (the tone engine, the device list, the boxes) are
// vantor::ToneWindow's; this class holds the controls, reads and fills them for the rules, and
// routes the window's messages to the rules' handlers.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "layout.h"
#include "tone_window.h"

#include <string>
#include <vector>

class TForm1 final : public vantor::ToneWindowView {
public:
    // Builds the window with its controls, hidden, and fills the device list.
    TForm1(HINSTANCE instance, AudioServices& services);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void Show(int showCommand);
    HWND Handle() const { return handle_; }

    // vantor::ToneWindowView
    std::string FrequencyText() override;
    std::string AmplitudeText() override;
    ChannelChoice SelectedChannels() override;
    int SliderPosition() override;
    int DeviceSelection() override;
    void FillDeviceList(const std::vector<std::string>& names, int selection) override;
    void SetRateChecks(bool checked22050, bool checked44100) override;
    vantor::BoxButton ShowBox(const std::string& text, const std::string& caption,
                              vantor::BoxIcon icon, vantor::BoxKind kind) override;
    void ShowReport(const std::vector<std::string>& lines) override;
    void ShowOutputCheck(const vantor::check::CheckSettings& settings) override;
    void PostWaveMessage(const vantor::WaveMessage& message) override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void CreateSettings();
    void CreateButtons();
    void SetStartValues();
    // The window at `dpi`, its top left corner at `topLeft`.
    void ApplyDpi(UINT dpi, POINT topLeft);
    bool CanClose();
    bool Activate(bool active);
    bool WaveMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int notification);
    void CheckChannel(HWND radio);

    // Runs one handler of the rules; an exception that escapes it goes to the standard
    // exception display and the window goes on.
    template <class Handler> void Guarded(Handler handler);

    HINSTANCE instance_;
    AudioServices& services_; // the check's dialog calls them while it is shown
    HWND handle_ = nullptr;   // set once, before any device is opened
    bool destroyed_ = false;
    vantor::win32::ScaledLayout layout_;
    HWND lastFocus_ = nullptr; // the control that gets the focus back on reactivation
    bool restoringFocus_ = false;

    // The controls, in the window's order.
    HWND GroupBox1 = nullptr;
    HWND LeftRadio = nullptr;
    HWND RightRadio = nullptr;
    HWND Label2 = nullptr;
    HWND AmpEdit = nullptr;
    HWND Label1 = nullptr;
    HWND FreqCombo = nullptr;
    HWND Label3 = nullptr;
    HWND AttenTrack = nullptr;
    HWND BothRadio = nullptr;
    HWND StartButton = nullptr;
    HWND StopButton = nullptr;
    HWND PlayButton = nullptr;
    HWND DeviceSelectCombo = nullptr;

    vantor::ToneWindow rules_;
};

// The main window, set at start-up.
extern TForm1* Form1;
