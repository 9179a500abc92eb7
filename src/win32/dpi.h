// The monitor's pixel density and the layout's lengths at it. The layout tables are in pixels
// at 96 dpi; the windows draw them at the DPI of the monitor they are on.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace vantor::win32 {

// The density that the layout's pixels are given at.
inline constexpr UINT LayoutDpi = 96;

// WM_DPICHANGED, which the headers of Windows 7 lack.
inline constexpr UINT DpiChangedMessage = 0x02E0;

// The DPI a window is drawn at: its monitor's where Windows tells it (10 1607 on), else the
// system's.
UINT WindowDpi(HWND window);

// A length of the layout at `dpi`, rounded to the nearest pixel.
int Scaled(int pixels, UINT dpi);

// The window rectangle around a client area at `dpi`: its frame, caption and menu bar at that
// DPI where Windows can measure them so (10 1607 on), else at the system's.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, bool hasMenu, DWORD exStyle, UINT dpi);

} // namespace vantor::win32
