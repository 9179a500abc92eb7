#include "message_loop.h"

#include <cstring>

namespace vantor::win32 {

namespace {

bool IsPushButton(HWND window) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpiA(className, "Button") != 0) {
        return false;
    }
    const LONG_PTR type = GetWindowLongPtrA(window, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// Enter presses the button that has the focus, as Space does; no button is a default button,
// so the dialog keys would otherwise send a command that nothing answers.
bool PressFocusedButton(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN ||
        !IsPushButton(message.hwnd) || !IsWindowEnabled(message.hwnd)) {
        return false;
    }
    SendMessageA(GetParent(message.hwnd), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(message.hwnd), BN_CLICKED),
                 reinterpret_cast<LPARAM>(message.hwnd));
    return true;
}

void Dispatch(MSG& message) {
    if (PressFocusedButton(message)) {
        return;
    }
    // Tab, Shift+Tab and the arrow keys move through the controls of the window that has them.
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && IsDialogMessageA(root, &message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

} // namespace

bool RunMessageLoop(const std::function<bool()>& finished) {
    MSG message{};
    while (!finished()) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        Dispatch(message);
    }
    return true;
}

} // namespace vantor::win32
