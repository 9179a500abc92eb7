// The standard exception display: what the user sees when an exception escapes an event
// handler or the start-up sequence.
#pragma once

#include "tone_window.h" // ExceptionDisplayText, the text rule that both front ends follow

#include <exception>
#include <utility>

namespace vantor {

// Releases any mouse grab, then shows the exception's message (by ExceptionDisplayText) in an
// application message box with the application's title as caption, the error icon and an OK
// button.
void ShowStandardException(const std::exception& error);

// Runs one event handler the way the window's dispatch does: an exception that escapes it goes
// to the standard exception display, the rest of the handler is skipped, and the caller goes on.
template <class Handler> void DispatchGuarded(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ShowStandardException(error);
    }
}

} // namespace vantor
