// The output check's dialog: which input records the output (its monitor where it has one), the
// check run off the window's thread, and what came out, per channel, in words that can be
// copied. Shown modally over the main window, made anew for each showing.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "check_session.h" // src/check
#include "layout.h"

#include <functional>
#include <string>

class CheckOutputForm {
public:
    // `outputFree` tells whether the main window has let go of its output; the check waits for
    // it.
    CheckOutputForm(HINSTANCE instance, HWND owner, AudioServices& services,
                    const vantor::check::CheckSettings& settings, std::function<bool()> outputFree);
    // A check that still runs is cancelled and waited for.
    ~CheckOutputForm();
    CheckOutputForm(const CheckOutputForm&) = delete;
    CheckOutputForm& operator=(const CheckOutputForm&) = delete;

    // Shows the dialog with the main window disabled; returns when it is closed.
    void ShowModal();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void ApplyDpi(UINT dpi, POINT topLeft);
    void Command(int id, int notification);
    void StartCheck();
    // Called by the timer while the check waits for the main window's tone to be closed.
    void RunWhenOutputFree();
    // Ends the wait with the session's word on it: start the check, or show why it did not run.
    void EndWait(vantor::check::CheckSession::Wait wait);
    void ShowOutcome(const vantor::check::CheckOutcome& outcome);
    void SetRunning(bool running);
    void CopyResult();
    // Close, Cancel, Escape and the close box: while a check runs, it is cancelled and the
    // dialog closes once it has ended.
    void CloseOrCancel();
    // Throws away what the check's thread posted that was never taken.
    void DropPosted();

    HWND handle_ = nullptr;
    HWND owner_;
    vantor::win32::ScaledLayout layout_;
    vantor::check::CheckSession session_;
    std::function<bool()> outputFree_;
    bool waiting_ = false; // for the output, before the check's thread starts
    bool running_ = false; // waiting or checking
    bool closeWhenDone_ = false;
    bool modal_ = false;

    // The controls, in tab order; each label just before the control it names.
    HWND OutputLabel = nullptr;
    HWND OutputName = nullptr;
    HWND InputLabel = nullptr;
    HWND InputCombo = nullptr;
    HWND StatusText = nullptr;
    HWND ResultLabel = nullptr;
    HWND ResultMemo = nullptr;
    HWND CheckButton = nullptr;
    HWND CopyButton = nullptr;
    HWND CloseButton = nullptr;
};
