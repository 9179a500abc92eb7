#include "CapabilitiesForm.h"

#include "controls.h"
#include "dpi.h"
#include "message_loop.h"
#include "resource.h"

TForm2* Form2 = nullptr;

namespace {

constexpr char ClassName[] = "TForm2";
constexpr DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD ExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr int ClientWidth = 521;
constexpr int ClientHeight = 309;
constexpr int ScreenLeft = 299;
constexpr int ScreenTop = 225;

} // namespace

TForm2::TForm2(HINSTANCE instance, HWND owner) : owner_(owner) {
    // The window procedure is replaced per window below.
    vantor::win32::RegisterWindowClass(instance, ClassName, DefWindowProcA);
    // Made at the table's place and size; ApplyDpi then sets it at its monitor's DPI.
    handle_ =
        CreateWindowExA(ExStyle, ClassName, "Audio device capabilities", Style, ScreenLeft,
                        ScreenTop, ClientWidth, ClientHeight, owner, nullptr, instance, nullptr);
    SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm2::WindowProc));

    // In tab order: the button, then the text box.
    Button1 = layout_.Add(handle_, "BUTTON", "&OK", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, 232,
                          272, 75, 25, IDC_BUTTON1);
    // No horizontal scrolling: long lines wrap.
    Memo1 = layout_.Add(handle_, "EDIT", "Memo1",
                        WS_TABSTOP | WS_GROUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                            ES_AUTOVSCROLL,
                        WS_EX_CLIENTEDGE, 8, 8, 505, 249, IDC_MEMO1);
    const UINT dpi = vantor::win32::WindowDpi(handle_);
    ApplyDpi(dpi,
             POINT{vantor::win32::Scaled(ScreenLeft, dpi), vantor::win32::Scaled(ScreenTop, dpi)});
}

TForm2::~TForm2() {
    if (handle_ != nullptr) {
        DestroyWindow(handle_);
    }
}

void TForm2::ApplyDpi(UINT dpi, POINT topLeft) {
    vantor::win32::PlaceWindow(handle_, layout_, dpi, topLeft, SIZE{ClientWidth, ClientHeight});
}

void TForm2::ShowModal(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) {
            text += "\r\n";
        }
    }
    SetWindowTextA(Memo1, text.c_str());
    SendMessageA(Memo1, EM_SETSEL, 0, 0);
    SendMessageA(Memo1, EM_SCROLLCARET, 0, 0);

    // Modal: the main window is disabled while the dialog is up, and this loop goes on
    // dispatching the thread's messages (a tone that ends meanwhile is still released).
    EnableWindow(owner_, FALSE);
    ShowWindow(handle_, SW_SHOW);
    SetFocus(Button1);
    modal_ = true;
    vantor::win32::RunMessageLoop([this] { return !modal_; });
    modal_ = false;
    // The owner first, so that it is the window that becomes active again.
    EnableWindow(owner_, TRUE);
    ShowWindow(handle_, SW_HIDE);
    SetActiveWindow(owner_);
}

LRESULT CALLBACK TForm2::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TForm2*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return self->Dispatch(message, wParam, lParam);
}

LRESULT TForm2::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_BUTTON1 && HIWORD(wParam) == BN_CLICKED) {
            modal_ = false;
            return 0;
        }
        break;
    case WM_CLOSE:
        // The close box ends the showing like OK; the dialog is only hidden.
        modal_ = false;
        return 0;
    case vantor::win32::DpiChangedMessage: {
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        ApplyDpi(LOWORD(wParam), POINT{suggested.left, suggested.top});
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        if (const LRESULT brush = vantor::win32::ReadOnlyMemoColours(Memo1, wParam, lParam)) {
            return brush;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}
