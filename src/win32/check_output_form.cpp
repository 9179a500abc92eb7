/*
 * Runs a modal dialog that waits until the output is free, has a session check it, and shows the
 * outcome. StartCheck begins the wait, and a timer repeats RunWhenOutputFree until EndWait either
 * starts the session or shows why nothing ran. The session's callbacks touch no control: they post
 * heap objects to the window, and Dispatch takes them over. Both ways end in ShowOutcome, which
 * brings the buttons back. Closing during a run only cancels it; modal_ falls, and the loop in
 * ShowModal ends, once an outcome has been shown.
 */
#include "check_output_form.h"

#include "controls.h"
#include "dpi.h"
#include "message_loop.h"
#include "resource.h"

#include <cstring>
#include <memory>

namespace {

using vantor::check::CheckOutcome;
using vantor::check::CheckSession;

constexpr char ClassName[] = "TCheckOutputForm";
constexpr char Caption[] = "Check output";
constexpr DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD ExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr int ClientWidth = 440;
constexpr int ClientHeight = 295;
constexpr int ScreenLeft = 274;
constexpr int ScreenTop = 200;
// 8 * 13 + 4 = 108. CreateControls adds it to the field's 21, because a combo box's creation
// height includes its dropped list.
constexpr int InputListHeight = 8 * 13 + 4;
constexpr int ComboFieldItemHeight = 21 - 6;

// The check's thread posts these to the dialog: a status line (lParam a std::string*) and the
// outcome (lParam a CheckOutcome*), each taken over by the dialog.
constexpr UINT ProgressMessage = WM_APP + 1;
// Must stay next to ProgressMessage: DropPosted removes the whole range between the two and
// deletes whatever is not a progress message as a CheckOutcome.
constexpr UINT FinishedMessage = WM_APP + 2;

// Paces the session's wait for the main window's output.
constexpr UINT_PTR WaitTimer = 1;

// The edit control breaks lines at "\r\n" only.
std::string WithWindowsLineEnds(const std::string& text) {
    // Puts '\r' before each '\n', so "a\nb" becomes "a\r\nb". The input must hold bare '\n' only,
    // since an existing "\r\n" would come out as "\r\r\n".
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Hands `item` to the dialog's thread; when the post fails (the dialog is gone) it is dropped.
template <class Item> void PostOwned(HWND window, UINT message, std::unique_ptr<Item> item) {
    if (PostMessageA(window, message, 0, reinterpret_cast<LPARAM>(item.get()))) {
        // The receiver may already have deleted the item by now; release only forgets the pointer
        // and does not touch the object.
        item.release();
    }
}

} // namespace

CheckOutputForm::CheckOutputForm(HINSTANCE instance, HWND owner, AudioServices& services,
                                 const vantor::check::CheckSettings& settings,
                                 std::function<bool()> outputFree)
    : owner_(owner), session_(services, settings), outputFree_(std::move(outputFree)) {
    vantor::win32::RegisterWindowClass(instance, ClassName, &CheckOutputForm::WindowProc);
    // Made at the table's place and size; ApplyDpi then sets it at its monitor's DPI.
    CreateWindowExA(ExStyle, ClassName, Caption, Style, ScreenLeft, ScreenTop, ClientWidth,
                    ClientHeight, owner, nullptr, instance, this);
    // Needs handle_, which WindowProc set while CreateWindowExA was still running, and session_,
    // whose names and advice fill the controls.
    CreateControls();
    const UINT dpi = vantor::win32::WindowDpi(handle_);
    // Comes after CreateControls, because the layout must already hold the controls it places and
    // the combo box must exist to take its item height.
    ApplyDpi(dpi,
             POINT{vantor::win32::Scaled(ScreenLeft, dpi), vantor::win32::Scaled(ScreenTop, dpi)});
}

CheckOutputForm::~CheckOutputForm() {
    // The order matters. After Join the check's thread can post nothing more, so DropPosted finds
    // all that is left, and it must look while the window still exists: destroying the window
    // discards its queued messages and would leak the objects they carry.
    session_.Cancel();
    session_.Join();
    DropPosted();
    if (handle_ != nullptr) {
        DestroyWindow(handle_);
    }
}

void CheckOutputForm::CreateControls() {
    using Width = vantor::win32::ScaledLayout::Width;
    OutputLabel = layout_.Add(handle_, "STATIC", "Output:", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 8,
                              12, 80, 13, IDC_OUTPUTLABEL, Width::Caption);
    // SS_NOPREFIX shows an '&' in a device name as it is instead of underlining the next letter,
    // and a name too long for the field ends in an ellipsis.
    OutputName = layout_.Add(handle_, "STATIC", session_.OutputName().c_str(),
                             SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 96, 12, 336, 13,
                             IDC_OUTPUTNAME);
    InputLabel = layout_.Add(handle_, "STATIC", "&Record from:", SS_LEFTNOWORDWRAP, 0, 8, 36, 80,
                             13, IDC_INPUTLABEL, Width::Caption);
    InputCombo =
        layout_.Add(handle_, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                    0, 96, 32, 336, 21 + InputListHeight, IDC_INPUTCOMBO);
    // The status line is its own name: what it says is what a screen reader should speak.
    StatusText = layout_.Add(handle_, "STATIC", session_.Advice().c_str(), SS_LEFT | SS_NOPREFIX, 0,
                             8, 62, 424, 40, IDC_CHECKSTATUS);
    ResultLabel = layout_.Add(handle_, "STATIC", "Res&ult:", SS_LEFTNOWORDWRAP, 0, 8, 106, 80, 13,
                              IDC_RESULTLABEL, Width::Caption);
    // No horizontal scrolling: long verdicts wrap.
    ResultMemo = layout_.Add(handle_, "EDIT", "",
                             WS_TABSTOP | WS_GROUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                                 ES_AUTOVSCROLL,
                             WS_EX_CLIENTEDGE, 8, 122, 424, 130, IDC_RESULTMEMO);
    CheckButton = layout_.Add(handle_, "BUTTON", "&Check", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0,
                              195, 262, 75, 25, IDC_CHECKBUTTON);
    CopyButton = layout_.Add(handle_, "BUTTON", "C&opy", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0,
                             276, 262, 75, 25, IDC_COPYBUTTON);
    CloseButton = layout_.Add(handle_, "BUTTON", "Close", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0,
                              357, 262, 75, 25, IDC_CLOSEBUTTON);

    for (const std::string& name : session_.InputNames()) {
        SendMessageA(InputCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // Without a monitor the first input is chosen. With no inputs at all the selection stays
    // empty, CB_GETCURSEL later gives -1, and StartCheck returns.
    const int selected = session_.Monitor() >= 0 ? session_.Monitor() : 0;
    SendMessageA(InputCombo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    EnableWindow(CheckButton, session_.InputNames().empty() ? FALSE : TRUE);
    // There is nothing to copy until ShowOutcome has filled the memo.
    EnableWindow(CopyButton, FALSE);
}

void CheckOutputForm::ApplyDpi(UINT dpi, POINT topLeft) {
    vantor::win32::PlaceWindow(handle_, layout_, dpi, topLeft, SIZE{ClientWidth, ClientHeight});
    // Item -1 means the combo box's selection field, whose height does not follow from the height
    // given to the control, so it is set again at each DPI.
    SendMessageA(InputCombo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                 vantor::win32::Scaled(ComboFieldItemHeight, dpi));
}

void CheckOutputForm::ShowModal() {
    EnableWindow(owner_, FALSE);
    ShowWindow(handle_, SW_SHOW);
    SetFocus(IsWindowEnabled(CheckButton) ? CheckButton : CloseButton);
    // Set before the loop, which runs until a handler clears it: CloseOrCancel when idle,
    // ShowOutcome when a cancelled run has ended.
    modal_ = true;
    vantor::win32::RunMessageLoop([this] { return !modal_; });
    modal_ = false;
    // The owner first, so that it is the window that becomes active again.
    EnableWindow(owner_, TRUE);
    ShowWindow(handle_, SW_HIDE);
    SetActiveWindow(owner_);
}

LRESULT CALLBACK CheckOutputForm::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<CheckOutputForm*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        // CreateWindowExA has not returned yet, so the handle is stored here; Dispatch passes
        // handle_ to DefWindowProcA from this first message on. Messages that come even earlier
        // find no object and get the default handling.
        self->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CheckOutputForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return self->Dispatch(message, wParam, lParam);
}

LRESULT CheckOutputForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CLOSE:
        CloseOrCancel();
        return 0;
    case WM_TIMER:
        if (wParam == WaitTimer) {
            RunWhenOutputFree();
        }
        return 0;
    case ProgressMessage: {
        // Owned before anything else is decided, so the string is freed even when it is not shown.
        // Once closing has been asked for, the cancelling text stays.
        const std::unique_ptr<std::string> status(reinterpret_cast<std::string*>(lParam));
        if (!closeWhenDone_) {
            SetWindowTextA(StatusText, status->c_str());
        }
        return 0;
    }
    case FinishedMessage: {
        const std::unique_ptr<CheckOutcome> outcome(reinterpret_cast<CheckOutcome*>(lParam));
        // The thread is joined before ShowOutcome enables the Check button, so that the next check
        // does not meet the last one's thread.
        session_.Join();
        ShowOutcome(*outcome);
        return 0;
    }
    case vantor::win32::DpiChangedMessage: {
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        // Only the corner of the suggested rectangle is used; the size comes from the layout at
        // the new DPI.
        ApplyDpi(LOWORD(wParam), POINT{suggested.left, suggested.top});
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        // A read-only edit control asks for its colours with this message, as static controls do.
        // For the labels the result is 0 and the default handling follows.
        if (const LRESULT brush = vantor::win32::ReadOnlyMemoColours(ResultMemo, wParam, lParam)) {
            return brush;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

void CheckOutputForm::Command(int id, int notification) {
    // IDCANCEL is Escape, as the dialog keys send it.
    if (id == IDCANCEL) {
        CloseOrCancel();
        return;
    }
    // Other notifications arrive here too, such as the combo box's selection changes, and must not
    // act as clicks.
    if (notification != BN_CLICKED) {
        return;
    }
    switch (id) {
    case IDC_CHECKBUTTON:
        StartCheck();
        break;
    case IDC_COPYBUTTON:
        CopyResult();
        break;
    case IDC_CLOSEBUTTON:
        CloseOrCancel();
        break;
    default:
        break;
    }
}

void CheckOutputForm::StartCheck() {
    const int input = static_cast<int>(SendMessageA(InputCombo, CB_GETCURSEL, 0, 0));
    if (running_ || input < 0) {
        return;
    }
    session_.BeginWait(input);
    SetRunning(true);
    SetWindowTextA(ResultMemo, "");
    SetWindowTextA(StatusText, vantor::check::kWaitingText);
    // Both this flag and the timer come before the direct call below: RunWhenOutputFree does
    // nothing unless waiting_ is set, and EndWait must have the timer to kill. The direct call
    // spares a whole timer step when the output is already free.
    waiting_ = true;
    SetTimer(handle_, WaitTimer, static_cast<UINT>(vantor::check::kOutputWaitStep.count()),
             nullptr);
    RunWhenOutputFree();
}

void CheckOutputForm::RunWhenOutputFree() {
    // A WM_TIMER already in the queue can still arrive after KillTimer; it must not end the wait
    // twice.
    if (!waiting_) {
        return;
    }
    // Without an outputFree_ function the output counts as free. On Again the timer keeps running
    // and asks once more.
    const CheckSession::Wait wait = session_.WaitStep(!outputFree_ || outputFree_());
    if (wait != CheckSession::Wait::Again) {
        EndWait(wait);
    }
}

void CheckOutputForm::EndWait(CheckSession::Wait wait) {
    KillTimer(handle_, WaitTimer);
    waiting_ = false;
    if (wait != CheckSession::Wait::Free) {
        // No thread was started, so the outcome is shown directly and not posted.
        ShowOutcome(session_.NotRun(wait));
        return;
    }
    // The callbacks hold a copy of the window handle instead of `this`. If the window has gone,
    // the post fails and PostOwned frees the item.
    HWND dialog = handle_;
    session_.Start(
        [dialog](std::string status) {
            PostOwned(dialog, ProgressMessage, std::make_unique<std::string>(std::move(status)));
        },
        [dialog](CheckOutcome outcome) {
            PostOwned(dialog, FinishedMessage, std::make_unique<CheckOutcome>(std::move(outcome)));
        });
}

void CheckOutputForm::ShowOutcome(const CheckOutcome& outcome) {
    SetWindowTextA(ResultMemo, WithWindowsLineEnds(outcome.resultText).c_str());
    SetWindowTextA(StatusText, outcome.status.c_str());
    // Clears running_ before the Copy button is enabled, as SetRunning never enables that button
    // itself.
    SetRunning(false);
    EnableWindow(CopyButton, TRUE);
    if (closeWhenDone_) {
        modal_ = false;
    }
}

void CheckOutputForm::SetRunning(bool running) {
    running_ = running;
    // The focus leaves a button before it is disabled, or the keyboard would have none.
    HWND focus = GetFocus();
    if (running && (focus == CheckButton || focus == CopyButton || focus == InputCombo)) {
        SetFocus(CloseButton);
    }
    EnableWindow(CheckButton, running ? FALSE : TRUE);
    EnableWindow(InputCombo, running ? FALSE : TRUE);
    if (running) {
        EnableWindow(CopyButton, FALSE);
    }
    // Both captions belong to one button, and its click leads to CloseOrCancel, which decides by
    // running_.
    SetWindowTextA(CloseButton, running ? "Cancel" : "Close");
    // Comes after Check has been enabled, as a disabled window cannot take the focus. The focus
    // moves only if it still sits on this button, and not when the dialog is about to close.
    if (!running && GetFocus() == CloseButton && !closeWhenDone_) {
        SetFocus(CheckButton);
    }
}

void CheckOutputForm::CopyResult() {
    const std::string text = vantor::win32::WindowText(ResultMemo);
    // Fails while another window has the clipboard open; the copy is then dropped and the
    // clipboard keeps its content.
    if (!OpenClipboard(handle_)) {
        return;
    }
    EmptyClipboard();
    // CF_TEXT ends at a null, hence the extra byte: 10 characters take 11. The clipboard requires
    // movable memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    void* bytes = memory != nullptr ? GlobalLock(memory) : nullptr;
    if (bytes != nullptr) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(memory);
        // The clipboard owns the memory once it has taken it.
        if (SetClipboardData(CF_TEXT, memory) == nullptr) {
            GlobalFree(memory);
        }
    } else if (memory != nullptr) {
        GlobalFree(memory);
    }
    CloseClipboard();
}

void CheckOutputForm::CloseOrCancel() {
    if (!running_) {
        modal_ = false;
        return;
    }
    closeWhenDone_ = true;
    SetWindowTextA(StatusText, vantor::check::kCancellingText);
    session_.Cancel();
    // While the dialog only waits there is no thread to post an outcome, so the wait is ended
    // here. Any answer but Free goes straight to ShowOutcome, which clears modal_.
    if (waiting_) {
        EndWait(session_.WaitStep(false));
    }
}

void CheckOutputForm::DropPosted() {
    MSG message{};
    // Call only after the thread has been joined, or a later post could be missed.
    while (PeekMessageA(&message, handle_, ProgressMessage, FinishedMessage, PM_REMOVE)) {
        if (message.message == ProgressMessage) {
            delete reinterpret_cast<std::string*>(message.lParam);
        } else {
            delete reinterpret_cast<CheckOutcome*>(message.lParam);
        }
    }
}
