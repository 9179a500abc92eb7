/*
 * Derives every control's on-screen place from its unscaled table rectangle, so a DPI change never
 * builds on rounded values. Add records a control and creates it at the current DPI; Apply sets
 * the recorded ones again with a new shared font. PlaceWindow calls Apply, then sizes the frame
 * around the scaled client area.
 */
#include "layout.h"

#include "controls.h"
#include "dpi.h"

namespace vantor::win32 {

ScaledLayout::ScaledLayout() : dpi_(LayoutDpi), font_(CreateLayoutFont(LayoutDpi)) {}

ScaledLayout::~ScaledLayout() {
    // The controls only borrow this font, so their window has to be destroyed before the layout.
    DeleteObject(font_);
}

HWND ScaledLayout::Add(HWND parent, const char* className, const char* text, DWORD style,
                       DWORD exStyle, int left, int top, int width, int height, int id, Width fit) {
    HWND control =
        CreateControl(parent, className, text, style, exStyle, Scaled(left, dpi_),
                      Scaled(top, dpi_), Scaled(width, dpi_), Scaled(height, dpi_), id, font_);
    // Kept unscaled: a width of 75 becomes 94 at 120 dpi and exactly 75 again at 96.
    controls_.push_back({control, RECT{left, top, left + width, top + height}, fit});
    if (fit == Width::Caption) {
        FitLabelToCaption(control);
    }
    return control;
}

void ScaledLayout::Apply(UINT dpi) {
    HFONT old = font_;
    font_ = CreateLayoutFont(dpi);
    dpi_ = dpi;
    for (const Placed& placed : controls_) {
        const RECT& r = placed.table;
        SetWindowPos(placed.control, nullptr, Scaled(r.left, dpi), Scaled(r.top, dpi),
                     Scaled(r.right - r.left, dpi), Scaled(r.bottom - r.top, dpi),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(placed.control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        // Only after WM_SETFONT, as the caption is measured in the new font.
        if (placed.width == Width::Caption) {
            FitLabelToCaption(placed.control);
        }
    }
    // No control draws with the old font any more.
    DeleteObject(old);
}

void PlaceWindow(HWND window, ScaledLayout& layout, UINT dpi, POINT topLeft, SIZE tableClient) {
    layout.Apply(dpi);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE));
    const bool hasMenu = GetMenu(window) != nullptr;
    const int clientHeight = Scaled(tableClient.cy, dpi);
    RECT rect{0, 0, Scaled(tableClient.cx, dpi), clientHeight};
    AdjustWindowRectForDpi(rect, style, hasMenu, exStyle, dpi);
    SetWindowPos(window, nullptr, topLeft.x, topLeft.y, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Whether the menu bar wraps depends on the width just set; the move comes last because it
    // needs the final size.
    FixClientHeight(window, clientHeight);
    MoveOntoScreen(window);
}

} // namespace vantor::win32
