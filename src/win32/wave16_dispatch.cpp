// The main window's message dispatch: each message and command to its handler in the window
// rules, as the window's handler table lists them.
#include "wave16.h"

#include "dpi.h"
#include "resource.h"

#include <array>
#include <exception>

template <class Handler> void TForm1::Guarded(Handler handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ReleaseCapture();
        rules_.ShowStandardException(error);
    }
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return self->Dispatch(message, wParam, lParam);
}

LRESULT TForm1::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_HSCROLL:
        // Sent only for the user's moves, with the mouse or the keys; never for TBM_SETPOS.
        if (reinterpret_cast<HWND>(lParam) == AttenTrack) {
            Guarded([this] { rules_.AttenTrackChange(); });
        }
        return 0;
    case WM_CLOSE:
        if (CanClose()) {
            DestroyWindow(handle_);
        }
        return 0;
    case vantor::win32::DpiChangedMessage: {
        // Moved onto a monitor of another DPI: the place Windows suggests, the layout at the new
        // DPI.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        ApplyDpi(LOWORD(wParam), POINT{suggested.left, suggested.top});
        return 0;
    }
    case WM_QUERYENDSESSION:
        // The end of the user's session asks the same question as closing the window.
        return CanClose() ? TRUE : FALSE;
    case WM_DESTROY:
        // The handle stays as it is: the audio layer's thread may still post to it, and a post to
        // a window that is gone fails harmlessly.
        destroyed_ = true;
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        if (Activate(LOWORD(wParam) != WA_INACTIVE)) {
            return 0;
        }
        break;
    case vantor::WaveOutOpenMessage:
    case vantor::WaveOutCloseMessage:
    case vantor::WaveOutDoneMessage:
        if (WaveMessage(message, wParam, lParam)) {
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

bool TForm1::CanClose() {
    bool canClose = true;
    Guarded([this, &canClose] { rules_.FormCloseQuery(canClose); });
    return canClose;
}

// The control that had the focus gets it back when the window is active again; true when it
// was given back.
bool TForm1::Activate(bool active) {
    if (!active) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(handle_, focus)) {
            lastFocus_ = focus;
        }
        return false;
    }
    if (lastFocus_ == nullptr || !IsWindow(lastFocus_)) {
        return false;
    }
    // Focus given back is no move into a control: the selector's OnEnter stays quiet.
    restoringFocus_ = true;
    SetFocus(lastFocus_);
    restoringFocus_ = false;
    return true;
}

// A notice of the audio layer's, for the window rules; true when they took it.
bool TForm1::WaveMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    const vantor::WaveMessage notice{message, reinterpret_cast<HWAVEOUT__*>(wParam),
                                     reinterpret_cast<void*>(lParam)};
    Guarded([this, &notice, &handled] { handled = rules_.DispatchWaveMessage(notice); });
    return handled;
}

// The menu's commands and the buttons' clicks, each to its handler in the window rules (a menu
// command comes with notification 0, as a click does).
namespace {
struct Click {
    int id;
    void (vantor::ToneWindow::*handler)();
};
constexpr std::array<Click, 8> Clicks{{
    {IDM_DEVICECAPABILITIES1, &vantor::ToneWindow::Devicecapabilities1Click},
    {IDM_N2205KHZ1, &vantor::ToneWindow::N2205kHz1Click},
    {IDM_N4410KHZ1, &vantor::ToneWindow::N4410kHz1Click},
    {IDM_CHECKOUTPUT1, &vantor::ToneWindow::CheckOutput1Click},
    {IDM_ABOUT1, &vantor::ToneWindow::About1Click},
    {IDC_STARTBUTTON, &vantor::ToneWindow::StartButtonClick},
    {IDC_STOPBUTTON, &vantor::ToneWindow::StopButtonClick},
    {IDC_PLAYBUTTON, &vantor::ToneWindow::PlayButtonClick},
}};
} // namespace

void TForm1::Command(int id, int notification) {
    if (notification == BN_CLICKED) {
        for (const Click& click : Clicks) {
            if (click.id == id) {
                Guarded([this, &click] { (rules_.*click.handler)(); });
                return;
            }
        }
    }
    switch (id) {
    case IDC_LEFTRADIO:
    case IDC_RIGHTRADIO:
    case IDC_BOTHRADIO:
        if (notification == BN_CLICKED) {
            CheckChannel(id == IDC_LEFTRADIO    ? LeftRadio
                         : id == IDC_RIGHTRADIO ? RightRadio
                                                : BothRadio);
        }
        break;
    case IDC_DEVICESELECTCOMBO:
        if (notification == CBN_DROPDOWN) {
            Guarded([this] { rules_.DeviceSelectComboDropDown(); });
        } else if (notification == CBN_SETFOCUS && !restoringFocus_) {
            Guarded([this] { rules_.DeviceSelectComboEnter(); });
        }
        break;
    default:
        break;
    }
}

void TForm1::CheckChannel(HWND radio) {
    // One group: checking one button clears the others, and only the checked one is a tab stop.
    for (HWND button : {LeftRadio, RightRadio, BothRadio}) {
        const bool checked = button == radio;
        SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        LONG_PTR style = GetWindowLongPtrA(button, GWL_STYLE);
        style = checked ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
        SetWindowLongPtrA(button, GWL_STYLE, style);
    }
}
