// The capabilities dialog: the report in a read-only text box, shown modally over the main
// window.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "layout.h"

#include <string>
#include <vector>

class TForm2 {
public:
    // Created hidden, owned by the main window.
    TForm2(HINSTANCE instance, HWND owner);
    ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // Replaces the text box's lines by `lines`, shows the dialog modally with the report's top in
    // view, and returns when OK or the close box has closed it.
    void ShowModal(const std::vector<std::string>& lines);

    HWND Handle() const { return handle_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    // The dialog at `dpi`, its top left corner at `topLeft`.
    void ApplyDpi(UINT dpi, POINT topLeft);

    HWND handle_ = nullptr;
    HWND owner_;
    vantor::win32::ScaledLayout layout_;
    HWND Button1 = nullptr;
    HWND Memo1 = nullptr;
    bool modal_ = false;
};

// The capabilities dialog, set at start-up.
extern TForm2* Form2;
