// A window's controls at the places of its layout table, drawn at the window's DPI. Each control
// keeps its rectangle at 96 dpi; setting the layout at another DPI moves and sizes every control
// and gives them a font of that DPI.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace vantor::win32 {

class ScaledLayout {
public:
    // A label's width follows its caption; every other control keeps the table's width.
    enum class Width { Table, Caption };

    // The layout at 96 dpi until Apply.
    ScaledLayout();
    ~ScaledLayout();
    ScaledLayout(const ScaledLayout&) = delete;
    ScaledLayout& operator=(const ScaledLayout&) = delete;

    // A child control at its place in the table (its parent's client area, pixels at 96 dpi),
    // created at the layout's DPI in its font.
    HWND Add(HWND parent, const char* className, const char* text, DWORD style, DWORD exStyle,
             int left, int top, int width, int height, int id, Width fit = Width::Table);

    // Every control at its place, size and font at `dpi`.
    void Apply(UINT dpi);

    UINT Dpi() const { return dpi_; }
    HFONT Font() const { return font_; }

private:
    struct Placed {
        HWND control;
        RECT table; // at 96 dpi
        Width width;
    };
    std::vector<Placed> controls_;
    UINT dpi_;
    HFONT font_;
};

// Sets a top-level window and its layout at `dpi`: the window's top left corner at `topLeft`
// (screen pixels), its client area (below the menu bar, if any) the table's size at that DPI,
// and the whole window moved onto the screen if it does not lie on it.
void PlaceWindow(HWND window, ScaledLayout& layout, UINT dpi, POINT topLeft, SIZE tableClient);

} // namespace vantor::win32
