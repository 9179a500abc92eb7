// The program's message loop: the keyboard of a dialog in every window of the program.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <functional>

namespace vantor::win32 {

// Takes and dispatches the thread's messages until `finished` says so (checked after each
// message) or WM_QUIT arrives. Returns false on WM_QUIT, which is posted again so that an outer
// loop ends too.
bool RunMessageLoop(const std::function<bool()>& finished);

} // namespace vantor::win32
