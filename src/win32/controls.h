// Small helpers for building the windows out of the common controls, in pixels.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace vantor::win32 {

// The windows' font: "MS Sans Serif", 11 pixels high at 96 dpi (8 points), as high at `dpi`.
HFONT CreateLayoutFont(UINT dpi);

// A child control at a place in its parent's client area, in the given font.
HWND CreateControl(HWND parent, const char* className, const char* text, DWORD style, DWORD exStyle,
                   int left, int top, int width, int height, int id, HFONT font);

// A label's width follows its caption in its font, as a label that sizes itself does; the
// place and height stay.
void FitLabelToCaption(HWND label);

// Gives a control that has no label of its own the name a screen reader speaks for it. Needs
// COM on the calling thread; where the platform offers no annotation, the control stays
// unnamed.
void SetAccessibleName(HWND control, const wchar_t* name);

// Registers a window class of the program's once per process: the arrow cursor, the dialog face
// as its background and, when `iconId` names one, the program's icon.
void RegisterWindowClass(HINSTANCE instance, const char* className, WNDPROC procedure,
                         int iconId = 0);

// The answer to WM_CTLCOLORSTATIC that draws the read-only text box `memo` like an enabled one,
// in the window's colours; 0 when the message is for another control.
LRESULT ReadOnlyMemoColours(HWND memo, WPARAM wParam, LPARAM lParam);

// A window's text as 8-bit text.
std::string WindowText(HWND window);

// Moves a top-level window just far enough to lie wholly on the work area of the monitor
// nearest to it.
void MoveOntoScreen(HWND window);

// After creation: grows or shrinks the window until its client area has the given height
// (a menu bar that wraps takes more room than the estimate).
void FixClientHeight(HWND window, int clientHeight);

} // namespace vantor::win32
