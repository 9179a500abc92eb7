/*
 * Helpers for building plain Win32 windows: registering classes, making controls and fonts,
 * reading text, and correcting sizes and positions. They keep no state of their own and work
 * through the window handles they are given. The helpers that resize or move a window leave its
 * z-order and activation as they were.
 */
#include "controls.h"

#include "dpi.h"

#include <objbase.h>
#include <oleacc.h>

#include <algorithm>
#include <vector>

namespace vantor::win32 {

HFONT CreateLayoutFont(UINT dpi) {
    // The negative height asks for the height of the characters themselves, without the leading
    // above them. The caller owns the font and must keep it for as long as a control uses it.
    return CreateFontA(-Scaled(11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
}

HWND CreateControl(HWND parent, const char* className, const char* text, DWORD style, DWORD exStyle,
                   int left, int top, int width, int height, int id, HFONT font) {
    HWND control = CreateWindowExA(
        exStyle, className, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)), nullptr);
    // WM_SETFONT does not hand the font over to the control. FALSE skips an immediate redraw.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void FitLabelToCaption(HWND label) {
    const std::string caption = WindowText(label);
    HDC dc = GetDC(label);
    // A fresh device context has the system font selected, so the label's own font goes in before
    // measuring. The old one is put back before the context is released.
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    RECT rect{};
    GetWindowRect(label, &rect);
    // Only the width changes; the height is the label's present one.
    SetWindowPos(label, nullptr, 0, 0, extent.cx, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetAccessibleName(HWND control, const wchar_t* name) {
    // The annotation service's class (CLSID_CAccPropServices).
    static constexpr CLSID AccPropServicesClass = {
        0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
    IAccPropServices* services = nullptr;
    // Needs COM initialised on this thread. If the service cannot be made, the control simply
    // keeps the name it had.
    if (FAILED(CoCreateInstance(AccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
        return;
    }
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                             PROPID_ACC_NAME, name);
    services->Release();
}

std::string WindowText(HWND window) {
    // One more than the length for the closing null: for "Close" the buffer has 6 bytes and
    // GetWindowTextA returns 5. The string takes the returned length, as the length asked for
    // first may be larger than the text.
    std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1);
    const int length = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

void MoveOntoScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The nearest monitor is used even when the window lies wholly outside all of them. The work
    // area leaves out the taskbar.
    if (!GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return;
    }
    const RECT& area = monitor.rcWork;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Past the right or bottom edge first, then the left and top edges win: the caption and the
    // menu stay reachable on a screen smaller than the window.
    const int left =
        std::max(static_cast<int>(area.left),
                 std::min(static_cast<int>(rect.left), static_cast<int>(area.right) - width));
    const int top =
        std::max(static_cast<int>(area.top),
                 std::min(static_cast<int>(rect.top), static_cast<int>(area.bottom) - height));
    // With a work area from 0 to 1024, a window 400 wide at 800 moves to 624. One 1200 wide gives
    // -176 from the right edge, which the left edge raises to 0.
    if (left != rect.left || top != rect.top) {
        SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void FixClientHeight(HWND window, int clientHeight) {
    RECT client{};
    GetClientRect(window, &client);
    // The whole window grows by what the client area lacks, for instance when a menu bar wraps
    // onto a second row: 295 wanted and 276 present makes it 19 taller. A negative difference
    // shrinks it.
    const int missing = clientHeight - (client.bottom - client.top);
    if (missing == 0) {
        return;
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top + missing,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RegisterWindowClass(HINSTANCE instance, const char* className, WNDPROC procedure, int iconId) {
    WNDCLASSEXA windowClass{};
    // Windows made more than once call this each time; a class that is already registered keeps
    // its first procedure and icon.
    if (GetClassInfoExA(instance, className, &windowClass)) {
        return;
    }
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    if (iconId != 0) {
        windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(iconId));
        windowClass.hIconSm = static_cast<HICON>(
            LoadImageA(instance, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    }
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour given as a brush is written as its index plus one, so that no colour becomes
    // a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    RegisterClassExA(&windowClass);
}

LRESULT ReadOnlyMemoColours(HWND memo, WPARAM wParam, LPARAM lParam) {
    // Zero tells the caller that the message came from another control and still needs the default
    // handling.
    if (reinterpret_cast<HWND>(lParam) != memo) {
        return 0;
    }
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
    // The system owns this brush, so nobody has to delete it. It fills the area behind the text,
    // while SetBkColor covers only the text's own background.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

} // namespace vantor::win32
