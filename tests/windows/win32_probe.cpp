// The test helper for vantor.exe under Wine: reads what the program's windows show, for the
// test script that drives them with xdotool. It reads only; the clicks and keys come from X.
//   center NAME                 the screen point at the middle of a control: "x y"
//   box-button                  the middle of the OK button of the box that is shown: "x y"
//   expect-focus NAME           waits until the control NAME has the keyboard focus
//   expect-text NAME TEXT       waits until the control shows TEXT
//   expect-slider POSITION      waits until the volume slider stands at POSITION
//   expect-rates C22050 C44100  waits until the open Settings menu shows these check marks
//                               on its two items (0 or 1)
//   expect-box about|exception  waits for the About box or the exception box, checks its text,
//                               caption, icon and button, and that it is modal on the window
//   expect-no-box               waits until no box or dialog is shown and the main window is
//                               enabled
//   expect-check-dialog INPUT   waits for the output check's dialog, modal, with the output's
//                               monitor INPUT chosen to record from, and checks that every
//                               control has a name (its own text or the label before it)
//   expect-check-passed         waits until the check in the dialog has ended and checks that
//                               its result says each channel passed
//   expect-report               waits for the capabilities dialog and checks its text against
//                               the report that WINMM gives for the same devices, line by line
//   mark-devices                marks the device selector's entries as they are now
//   expect-devices read|kept    waits until the selector has been refilled (read), or checks
//                               once the program is idle that it still holds the marked entries
//   expect-no-window            waits until the main window is gone
//   expect-geometry CLASS LEFT TOP WIDTH HEIGHT
//                               waits until the window of CLASS (TForm1, TForm2) is shown at
//                               LEFT, TOP on the screen with a client area of WIDTH x HEIGHT
//   expect-on-screen CLASS      waits until that window is shown and lies wholly on the screen
//   expect-client CLASS WIDTH HEIGHT
//                               waits until that window is shown with a client area of WIDTH x
//                               HEIGHT, within two pixels
//   expect-captions-fit DPI     every control of both windows lies in its parent, and every
//                               caption has room in the windows' font at DPI
//   expect-per-monitor-dpi      waits until the main window is per-monitor DPI aware
//   expect-sound RECORDING      waits until the recording of the sink holds sound
//   installed-versions          the version of each "Vantor" in Installed apps, one a line
//   shortcut-target LNK         the program that the shortcut LNK starts
//   expect-program PATH         waits until the main window is shown by the program file PATH
//   check-exe PATH              the program file's version record, icon and manifest
//   check-play RECORDING FREQ AMP CHANNEL POSITION
//   check-loop RECORDING FREQ AMP CHANNEL FROM TO
//                               check a recording of the sink (see probe_audio.h)
// Exit code 0 when the check passed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "probe_audio.h"
#include "resource.h"
#include "tone_window.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Generous: Wine on a busy machine.
constexpr auto Timeout = 30s;

const std::map<std::string, int> ControlIds{
    {"GroupBox1", IDC_GROUPBOX1},     {"Label1", IDC_LABEL1},
    {"Label2", IDC_LABEL2},           {"Label3", IDC_LABEL3},
    {"LeftRadio", IDC_LEFTRADIO},     {"RightRadio", IDC_RIGHTRADIO},
    {"AmpEdit", IDC_AMPEDIT},         {"FreqCombo", IDC_FREQCOMBO},
    {"AttenTrack", IDC_ATTENTRACK},   {"BothRadio", IDC_BOTHRADIO},
    {"StartButton", IDC_STARTBUTTON}, {"StopButton", IDC_STOPBUTTON},
    {"PlayButton", IDC_PLAYBUTTON},   {"DeviceSelectCombo", IDC_DEVICESELECTCOMBO},
    {"Button1", IDC_BUTTON1},         {"Memo1", IDC_MEMO1},
    {"InputCombo", IDC_INPUTCOMBO},   {"CheckStatus", IDC_CHECKSTATUS},
    {"ResultMemo", IDC_RESULTMEMO},   {"CheckButton", IDC_CHECKBUTTON},
    {"CopyButton", IDC_COPYBUTTON},   {"CloseButton", IDC_CLOSEBUTTON},
};

HWND MainWindow() {
    return FindWindowA("TForm1", nullptr);
}

HWND CapabilitiesDialog() {
    return FindWindowA("TForm2", nullptr);
}

HWND CheckDialog() {
    return FindWindowA("TCheckOutputForm", nullptr);
}

// A window's text as its own process holds it: asked by message, since GetWindowText gives
// another process's controls only the text they were created with.
std::string Text(HWND window) {
    if (window == nullptr) {
        return {};
    }
    const LRESULT size = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 2);
    const LRESULT length =
        SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return std::string(text.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND Control(const std::string& name) {
    const auto id = ControlIds.find(name);
    if (id == ControlIds.end()) {
        return nullptr;
    }
    for (HWND top : {MainWindow(), CapabilitiesDialog(), CheckDialog()}) {
        if (top == nullptr) {
            continue;
        }
        for (HWND child : Descendants(top)) {
            if (GetDlgCtrlID(child) == id->second && ClassOf(GetParent(child)) != "ComboBox") {
                return child;
            }
        }
    }
    return nullptr;
}

std::string NameOf(HWND window) {
    for (; window != nullptr; window = GetParent(window)) {
        const int id = GetDlgCtrlID(window);
        for (const auto& [name, controlId] : ControlIds) {
            if (controlId == id && ClassOf(GetParent(window)) != "ComboBox") {
                return name;
            }
        }
    }
    return "(none)";
}

// Polls `condition` until it holds or the time is up; prints `describe()` as the outcome.
bool WaitFor(const std::function<bool()>& condition, const std::function<std::string()>& describe) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    bool held = false;
    while (!(held = condition()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    std::printf("%s: %s\n", held ? "PASS" : "FAIL", describe().c_str());
    return held;
}

void PrintCenter(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

// The message box the program shows now: a dialog of the program's process other than its own
// windows.
HWND ShownBox() {
    HWND main = MainWindow();
    if (main == nullptr) {
        return nullptr;
    }
    DWORD programProcess = 0;
    GetWindowThreadProcessId(main, &programProcess);
    struct Search {
        DWORD process;
        HWND found;
    } search{programProcess, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == s->process && IsWindowVisible(window) && ClassOf(window) == "#32770") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct BoxContents {
    std::string caption, text, buttons;
    bool icon = false;
};

BoxContents ReadBox(HWND box) {
    BoxContents contents;
    contents.caption = Text(box);
    for (HWND child : Descendants(box)) {
        const std::string kind = ClassOf(child);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if (kind == "Button" && IsWindowVisible(child)) {
            contents.buttons += (contents.buttons.empty() ? "" : ",") + Text(child);
        } else if (kind == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
            contents.icon = contents.icon || SendMessageA(child, STM_GETICON, 0, 0) != 0;
        } else if (kind == "Static" && !Text(child).empty()) {
            contents.text = Text(child);
        }
    }
    return contents;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return out;
}

int ExpectBox(const std::string& which) {
    std::string text, caption;
    bool icon = false;
    if (which == "about") {
        text = vantor::AboutText;
        caption = vantor::AboutCaption;
    } else if (which == "exception") {
        text = "Floating point division by zero.";
        caption = "Vantor";
        icon = true;
    } else {
        return 2;
    }
    BoxContents seen;
    HWND box = nullptr;
    const bool shown = WaitFor(
        [&] {
            box = ShownBox();
            if (box == nullptr) {
                return false;
            }
            seen = ReadBox(box);
            return seen.text == text && seen.caption == caption && seen.buttons == "OK" &&
                   seen.icon == icon;
        },
        [&] {
            return "box \"" + Escaped(seen.caption) + "\" with \"" + Escaped(seen.text) +
                   "\", buttons " + seen.buttons + ", " + (seen.icon ? "an icon" : "no icon");
        });
    if (!shown) {
        return 1;
    }
    if (which == "about") {
        // A Windows user is sent to Windows' own help with sound, never to a Linux page.
        std::string lower = seen.text;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const bool windowsHelp =
            lower.find("\n   https://support.microsoft.com/windows/") != std::string::npos &&
            lower.find("linux") == std::string::npos;
        std::printf("%s: the About text points to Windows' help with sound and names no Linux "
                    "page\n",
                    windowsHelp ? "PASS" : "FAIL");
        if (!windowsHelp) {
            return 1;
        }
    }
    // Modal on the main window: owned by it, and the window is disabled while it is up.
    HWND main = MainWindow();
    const bool modal = GetWindow(box, GW_OWNER) == main && !IsWindowEnabled(main);
    std::printf("%s: the box is owned by the main window, which it disables\n",
                modal ? "PASS" : "FAIL");
    return modal ? 0 : 1;
}

std::vector<std::string> SplitLines(const std::string& text);

// A control's name as a screen reader takes it: its own text, or for a box or list without one,
// the label just before it among its siblings.
std::string AccessibleName(HWND control) {
    const std::string kind = ClassOf(control);
    if (kind != "ComboBox" && kind != "Edit") {
        return Text(control);
    }
    HWND before = GetWindow(control, GW_HWNDPREV);
    return before != nullptr && ClassOf(before) == "Static" ? Text(before) : std::string();
}

int ExpectCheckDialog(const std::string& monitor) {
    std::string input;
    if (!WaitFor(
            [&] {
                HWND dialog = CheckDialog();
                input = Text(Control("InputCombo"));
                return dialog != nullptr && IsWindowVisible(dialog) &&
                       !IsWindowEnabled(MainWindow()) &&
                       GetWindow(dialog, GW_OWNER) == MainWindow() && input.rfind(monitor, 0) == 0;
            },
            [&] { return "the check dialog is shown, modal, recording from \"" + input + "\""; })) {
        return 1;
    }
    int unnamed = 0;
    for (HWND control : Descendants(CheckDialog())) {
        if (ClassOf(GetParent(control)) == "ComboBox" || ClassOf(control) == "Static") {
            continue;
        }
        const std::string name = AccessibleName(control);
        std::printf("  %s: \"%s\"\n", ClassOf(control).c_str(), name.c_str());
        unnamed += name.empty() ? 1 : 0;
    }
    std::printf("%s: every control of the check dialog has a name\n",
                unnamed == 0 ? "PASS" : "FAIL");
    return unnamed == 0 ? 0 : 1;
}

int ExpectCheckPassed() {
    std::string result;
    // Two channels of a few seconds each, on a busy machine.
    const auto end = std::chrono::steady_clock::now() + 2 * Timeout;
    // The dialog sets the result before it enables Check again: read after that, or the text
    // may be read half set (its length asked before, its text after the change).
    auto ended = [&] {
        if (!IsWindowEnabled(Control("CheckButton"))) {
            return false;
        }
        result = Text(Control("ResultMemo"));
        return !result.empty();
    };
    while (!ended() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    std::printf("%s\n", result.c_str());
    std::printf("status: %s\n", Text(Control("CheckStatus")).c_str());
    int passed = 0;
    bool whole = false;
    for (const std::string& line : SplitLines(result)) {
        for (const char* channel : {"Left: heard on the left, ", "Right: heard on the right, "}) {
            if (line.rfind(channel, 0) == 0 && line.size() >= 6 &&
                line.compare(line.size() - 6, 6, " Pass.") == 0) {
                ++passed;
            }
        }
        whole = whole || line == "The output passed the check.";
    }
    const bool ok = ended() && passed == 2 && whole;
    std::printf("%s: the check ended, and its result says each channel passed\n",
                ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

int ExpectReport() {
    HWND dialog = nullptr;
    if (!WaitFor(
            [&] {
                dialog = CapabilitiesDialog();
                return dialog != nullptr && IsWindowVisible(dialog) &&
                       !IsWindowEnabled(MainWindow());
            },
            [] { return std::string("the capabilities dialog is shown, modal"); })) {
        return 1;
    }
    const std::vector<std::string> shown = SplitLines(Text(Control("Memo1")));
    const std::vector<std::string> report = vantor::probe::CurrentReport();
    int failures = 0;
    for (std::size_t i = 0; i < std::max(shown.size(), report.size()); ++i) {
        const std::string a = i < shown.size() ? shown[i] : "(missing)";
        const std::string b = i < report.size() ? report[i] : "(missing)";
        if (a != b) {
            std::printf("line %zu: shown \"%s\", report \"%s\"\n", i + 1, a.c_str(), b.c_str());
            ++failures;
        }
    }
    std::printf("%s: the dialog shows the %zu lines of the report (%zu shown)\n",
                failures == 0 ? "PASS" : "FAIL", report.size(), shown.size());
    const LONG style = GetWindowLongA(Control("Memo1"), GWL_STYLE);
    const bool memo = (style & ES_READONLY) && (style & ES_MULTILINE) && (style & WS_VSCROLL) &&
                      !(style & WS_HSCROLL) && !(style & ES_AUTOHSCROLL);
    std::printf("%s: read-only, word-wrapping text box with a vertical scroll bar\n",
                memo ? "PASS" : "FAIL");
    return failures == 0 && memo ? 0 : 1;
}

// The program's open popup menu.
HWND ShownMenu() {
    HWND main = MainWindow();
    DWORD programProcess = 0;
    GetWindowThreadProcessId(main, &programProcess);
    for (HWND window = FindWindowExA(nullptr, nullptr, "#32768", nullptr); window != nullptr;
         window = FindWindowExA(nullptr, window, "#32768", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == programProcess && IsWindowVisible(window)) {
            return window;
        }
    }
    return nullptr;
}

// The check marks of the open "Settings" menu, as they are drawn: a menu of another process
// cannot be asked, so the column left of each item's text is looked at on the screen. A row
// holds a mark when that column has pixels unlike the row's own background.
bool RateChecks(int& checked22050, int& checked44100) {
    HWND menu = ShownMenu();
    RECT rect{};
    if (menu == nullptr || !GetWindowRect(menu, &rect)) {
        return false;
    }
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    auto luminance = [&](int x, int y) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
        return ((p >> 16 & 0xFF) * 3 + (p >> 8 & 0xFF) * 6 + (p & 0xFF)) / 10;
    };
    constexpr int Border = 3;
    const int rowHeight = (height - 2 * Border) / 2;
    int marks[2] = {};
    for (int row = 0; row < 2; ++row) {
        const int top = Border + row * rowHeight;
        const int background = static_cast<int>(luminance(Border + 1, top + rowHeight / 2));
        int differing = 0;
        for (int y = top + 2; y < top + rowHeight - 2; ++y) {
            for (int x = Border + 2; x < Border + 16 && x < width; ++x) {
                differing += std::abs(static_cast<int>(luminance(x, y)) - background) > 60 ? 1 : 0;
            }
        }
        marks[row] = differing >= 5 ? 1 : 0;
    }
    checked22050 = marks[0];
    checked44100 = marks[1];
    return true;
}

// The program has handled every message sent or posted to it before this call.
void WaitUntilIdle() {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored);
}

// Each entry of the device selector gets a mark of ours as its item data; reading the list again
// refills the selector with unmarked entries.
constexpr LPARAM DeviceMark = 0x5A17;

int MarkDevices() {
    HWND selector = Control("DeviceSelectCombo");
    const LRESULT count = SendMessageA(selector, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        SendMessageA(selector, CB_SETITEMDATA, static_cast<WPARAM>(i), DeviceMark);
    }
    std::printf("%s: %ld entries of the device selector marked\n", count > 0 ? "PASS" : "FAIL",
                static_cast<long>(count));
    return count > 0 ? 0 : 1;
}

bool DevicesMarked() {
    HWND selector = Control("DeviceSelectCombo");
    const LRESULT count = SendMessageA(selector, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        if (SendMessageA(selector, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) != DeviceMark) {
            return false;
        }
    }
    return count > 0;
}

// "read": waits until the list has been read again; "kept": the list, once the program is idle,
// is still the one that was marked.
int ExpectDevices(const std::string& outcome) {
    if (outcome == "read") {
        return WaitFor([] { return !DevicesMarked(); },
                       [] { return std::string("the device list was read again"); })
                   ? 0
                   : 1;
    }
    WaitUntilIdle();
    const bool kept = DevicesMarked();
    std::printf("%s: the device list was not read again\n", kept ? "PASS" : "FAIL");
    return kept ? 0 : 1;
}

// --- the layout at another DPI ---

int AtDpi(int pixels, int dpi) {
    return MulDiv(pixels, dpi, 96);
}

// The width of a caption, without its mnemonic mark, in the windows' font at `dpi`.
int CaptionWidth(const std::string& caption, int dpi) {
    std::string shown;
    for (char c : caption) {
        if (c != '&') {
            shown += c;
        }
    }
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontA(-AtDpi(11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return extent.cx;
}

// A control's rectangle in its parent's client area.
RECT InParent(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Nothing of the windows is cut at `dpi`: every control lies within its parent's client area,
// and every caption has room in the windows' font at that DPI. A label is as wide as its caption
// in that font, which also shows that the program's font follows the DPI.
int ExpectCaptionsFit(int dpi) {
    int failures = 0;
    int checked = 0;
    for (HWND top : {MainWindow(), CapabilitiesDialog()}) {
        for (HWND control : Descendants(top)) {
            if (ClassOf(GetParent(control)) == "ComboBox" || NameOf(control) == "(none)") {
                continue; // a combo box's own edit field, or another window's part
            }
            const RECT rect = InParent(control);
            RECT parent{};
            GetClientRect(GetParent(control), &parent);
            const std::string name = NameOf(control);
            if (rect.left < 0 || rect.top < 0 || rect.right > parent.right ||
                rect.bottom > parent.bottom) {
                std::printf("%s at %ld, %ld to %ld, %ld lies outside its parent's %ld x %ld\n",
                            name.c_str(), rect.left, rect.top, rect.right, rect.bottom,
                            parent.right, parent.bottom);
                ++failures;
            }
            const std::string kind = ClassOf(control);
            const LONG type = GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
            const int width = rect.right - rect.left;
            const int caption = CaptionWidth(Text(control), dpi);
            int room = width; // what the caption may take
            int exact = -1;   // a label's width, which follows its caption
            if (kind == "Static") {
                exact = caption;
            } else if (kind == "Button" && type == BS_GROUPBOX) {
                room = width - 2 * AtDpi(8, dpi);
            } else if (kind == "Button" && type == BS_RADIOBUTTON) {
                room = width - AtDpi(13 + 4, dpi); // the round mark and the gap after it
            } else if (kind == "Button") {
                room = width - 2 * AtDpi(4, dpi);
            } else {
                continue; // no caption
            }
            ++checked;
            const bool fits = exact >= 0 ? std::abs(width - exact) <= 1 : caption <= room;
            if (!fits) {
                std::printf("%s \"%s\": %d pixels wide, its caption %d\n", name.c_str(),
                            Text(control).c_str(), width, caption);
                ++failures;
            }
        }
    }
    std::printf("%s: at %d dpi every control lies in its parent and the %d captions fit\n",
                failures == 0 && checked > 0 ? "PASS" : "FAIL", dpi, checked);
    return failures == 0 && checked > 0 ? 0 : 1;
}

// The program's windows take the DPI themselves, per monitor, as their manifest asks.
int ExpectPerMonitorAware() {
    DPI_AWARENESS awareness = DPI_AWARENESS_INVALID;
    return WaitFor(
               [&] {
                   HWND main = MainWindow();
                   awareness =
                       main != nullptr
                           ? GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(main))
                           : DPI_AWARENESS_INVALID;
                   return awareness == DPI_AWARENESS_PER_MONITOR_AWARE;
               },
               [&] {
                   return "the main window's DPI awareness is " +
                          std::to_string(static_cast<int>(awareness)) + " (per monitor: 2)";
               })
               ? 0
               : 1;
}

// --- the installed program ---

// The versions of every entry named "Vantor" in Installed apps (the machine's uninstall list), one
// a line.
int InstalledVersions() {
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                      0, KEY_READ | KEY_WOW64_64KEY, &list) != ERROR_SUCCESS) {
        return 1;
    }
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(list, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        auto value = [&](const char* valueName) {
            char text[256] = {};
            DWORD length = sizeof text - 1;
            RegGetValueA(list, name, valueName, RRF_RT_REG_SZ, nullptr, text, &length);
            return std::string(text);
        };
        if (value("DisplayName") == "Vantor") {
            std::printf("%s\n", value("DisplayVersion").c_str());
        }
    }
    RegCloseKey(list);
    return 0;
}

// The program that a shortcut (.lnk) starts.
int ShortcutTarget(const std::string& path) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    char target[MAX_PATH] = {};
    const std::wstring widePath(path.begin(), path.end());
    const bool read =
        SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(widePath.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0));
    if (file != nullptr) {
        file->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    CoUninitialize();
    if (!read) {
        std::printf("FAIL: the shortcut %s cannot be read\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", target);
    return 0;
}

// The program file of the process that shows the main window.
std::string ProgramPath() {
    DWORD process = 0;
    HWND main = MainWindow();
    if (main == nullptr || GetWindowThreadProcessId(main, &process) == 0) {
        return {};
    }
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    char path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool found = handle != nullptr && QueryFullProcessImageNameA(handle, 0, path, &size);
    if (handle != nullptr) {
        CloseHandle(handle);
    }
    return found ? std::string(path, size) : std::string();
}

HWND FocusedWindow() {
    HWND main = MainWindow();
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (main == nullptr || !GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

// The manifest that Windows reads as the program starts: visual styles (the common controls 6),
// no elevation, Windows 7 to 11, and per-monitor DPI awareness with the system's as fallback.
bool CheckManifest(HMODULE module) {
    HRSRC found = module != nullptr ? FindResourceA(module, MAKEINTRESOURCEA(1),
                                                    MAKEINTRESOURCEA(24)) // RT_MANIFEST
                                    : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const char* data = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    const std::string manifest =
        data != nullptr ? std::string(data, SizeofResource(module, found)) : std::string();
    const char* const wanted[] = {
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "level=\"asInvoker\"",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
        ">true</dpiAware>",
        ">PerMonitorV2, System</dpiAwareness>",
    };
    bool passed = !manifest.empty();
    for (const char* entry : wanted) {
        // The manifest may wrap an element's attributes over lines: compare with single blanks.
        std::string flat;
        for (char c : manifest) {
            const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            if (!blank || (!flat.empty() && flat.back() != ' ')) {
                flat += blank ? ' ' : c;
            }
        }
        if (flat.find(entry) == std::string::npos) {
            std::printf("the manifest lacks %s\n", entry);
            passed = false;
        }
    }
    std::printf("%s: the manifest (%zu bytes): common controls 6, asInvoker, Windows 7 to 11, "
                "PerMonitorV2 with System as fallback\n",
                passed ? "PASS" : "FAIL", manifest.size());
    return passed;
}

// The version record: file and product version 1.3.0.0, and one string table, UK English in
// the Windows Latin-1 code page, with the file version; and the program's icon.
int CheckExe(const std::string& path) {
    DWORD ignored = 0;
    std::vector<char> record(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    bool passed =
        !record.empty() &&
        GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    passed = passed &&
             VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &size) &&
             fixed->dwFileVersionMS == 0x00010003 && fixed->dwFileVersionLS == 0 &&
             fixed->dwProductVersionMS == 0x00010003 && fixed->dwProductVersionLS == 0;
    char* fileVersion = nullptr;
    passed = passed &&
             VerQueryValueA(record.data(), "\\StringFileInfo\\080904E4\\FileVersion",
                            reinterpret_cast<void**>(&fileVersion), &size) &&
             std::string(fileVersion) == "1.3.0.0";
    std::printf("%s: version record 1.3.0.0 with the string table 080904E4 holding \"%s\"\n",
                passed ? "PASS" : "FAIL", fileVersion != nullptr ? fileVersion : "");
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const bool icon =
        module != nullptr && FindResourceA(module, MAKEINTRESOURCEA(IDI_VANTOR),
                                           MAKEINTRESOURCEA(14)) != nullptr; // RT_GROUP_ICON
    std::printf("%s: the program's icon\n", icon ? "PASS" : "FAIL");
    const bool manifest = CheckManifest(module);
    return passed && icon && manifest ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
    const std::string& command = args[0];
    if (command == "center" && args.size() == 2) {
        HWND control = nullptr;
        WaitFor([&] { return (control = Control(args[1])) != nullptr && IsWindowVisible(control); },
                [&] { return "the control " + args[1] + " is shown"; });
        if (control == nullptr) {
            return 1;
        }
        PrintCenter(control);
        return 0;
    }
    if (command == "box-button" && args.size() == 1) {
        HWND button = nullptr;
        WaitFor(
            [&] {
                HWND box = ShownBox();
                button = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
                return button != nullptr;
            },
            [] { return std::string("a box with an OK button is shown"); });
        if (button == nullptr) {
            return 1;
        }
        PrintCenter(button);
        return 0;
    }
    if (command == "expect-focus" && args.size() == 2) {
        return WaitFor([&] { return NameOf(FocusedWindow()) == args[1]; },
                       [&] { return "the focus is on " + NameOf(FocusedWindow()); })
                   ? 0
                   : 1;
    }
    if (command == "expect-text" && args.size() == 3) {
        return WaitFor([&] { return Text(Control(args[1])) == args[2]; },
                       [&] { return args[1] + " shows \"" + Text(Control(args[1])) + "\""; })
                   ? 0
                   : 1;
    }
    if (command == "expect-slider" && args.size() == 2) {
        auto position = [] {
            return static_cast<int>(SendMessageA(Control("AttenTrack"), TBM_GETPOS, 0, 0));
        };
        return WaitFor([&] { return position() == std::stoi(args[1]); },
                       [&] { return "the slider stands at " + std::to_string(position()); })
                   ? 0
                   : 1;
    }
    if (command == "expect-rates" && args.size() == 3) {
        int a = -1;
        int b = -1;
        return WaitFor(
                   [&] {
                       return RateChecks(a, b) && a == std::stoi(args[1]) &&
                              b == std::stoi(args[2]);
                   },
                   [&] {
                       return "check marks: 22.05kHz " + std::to_string(a) + ", 44.10kHz " +
                              std::to_string(b);
                   })
                   ? 0
                   : 1;
    }
    if (command == "expect-box" && args.size() == 2) {
        return ExpectBox(args[1]);
    }
    if (command == "expect-no-box" && args.size() == 1) {
        return WaitFor(
                   [] {
                       return ShownBox() == nullptr && CheckDialog() == nullptr &&
                              IsWindowEnabled(MainWindow());
                   },
                   [] { return std::string("no box is shown and the window is enabled"); })
                   ? 0
                   : 1;
    }
    if (command == "expect-check-dialog" && args.size() == 2) {
        return ExpectCheckDialog(args[1]);
    }
    if (command == "expect-check-passed" && args.size() == 1) {
        return ExpectCheckPassed();
    }
    if (command == "mark-devices" && args.size() == 1) {
        return MarkDevices();
    }
    if (command == "expect-devices" && args.size() == 2 &&
        (args[1] == "read" || args[1] == "kept")) {
        return ExpectDevices(args[1]);
    }
    if (command == "expect-report" && args.size() == 1) {
        return ExpectReport();
    }
    if (command == "expect-no-window" && args.size() == 1) {
        return WaitFor([] { return MainWindow() == nullptr; },
                       [] { return std::string("the main window is gone"); })
                   ? 0
                   : 1;
    }
    if (command == "expect-geometry" && args.size() == 6) {
        RECT window{};
        RECT client{};
        auto read = [&] {
            HWND shown = FindWindowA(args[1].c_str(), nullptr);
            return shown != nullptr && IsWindowVisible(shown) && GetWindowRect(shown, &window) &&
                   GetClientRect(shown, &client);
        };
        return WaitFor(
                   [&] {
                       return read() && window.left == std::stol(args[2]) &&
                              window.top == std::stol(args[3]) &&
                              client.right == std::stol(args[4]) &&
                              client.bottom == std::stol(args[5]);
                   },
                   [&] {
                       return args[1] + " at " + std::to_string(window.left) + ", " +
                              std::to_string(window.top) + ", client area " +
                              std::to_string(client.right) + " x " + std::to_string(client.bottom);
                   })
                   ? 0
                   : 1;
    }
    if (command == "expect-client" && args.size() == 4) {
        // Within two pixels: the table's size times the DPI's factor, rounded.
        RECT client{};
        auto close = [](long a, long b) { return std::abs(a - b) <= 2; };
        return WaitFor(
                   [&] {
                       HWND shown = FindWindowA(args[1].c_str(), nullptr);
                       return shown != nullptr && IsWindowVisible(shown) &&
                              GetClientRect(shown, &client) &&
                              close(client.right, std::stol(args[2])) &&
                              close(client.bottom, std::stol(args[3]));
                   },
                   [&] {
                       return args[1] + " has a client area of " + std::to_string(client.right) +
                              " x " + std::to_string(client.bottom) + " (" + args[2] + " x " +
                              args[3] + " wanted, within 2 pixels)";
                   })
                   ? 0
                   : 1;
    }
    if (command == "expect-captions-fit" && args.size() == 2) {
        return ExpectCaptionsFit(std::stoi(args[1]));
    }
    if (command == "expect-per-monitor-dpi" && args.size() == 1) {
        return ExpectPerMonitorAware();
    }
    if (command == "installed-versions" && args.size() == 1) {
        return InstalledVersions();
    }
    if (command == "shortcut-target" && args.size() == 2) {
        return ShortcutTarget(args[1]);
    }
    if (command == "expect-program" && args.size() == 2) {
        return WaitFor([&] { return lstrcmpiA(ProgramPath().c_str(), args[1].c_str()) == 0; },
                       [&] { return "the main window is shown by " + ProgramPath(); })
                   ? 0
                   : 1;
    }
    if (command == "expect-on-screen" && args.size() == 2) {
        RECT window{};
        const long width = GetSystemMetrics(SM_CXSCREEN);
        const long height = GetSystemMetrics(SM_CYSCREEN);
        return WaitFor(
                   [&] {
                       HWND shown = FindWindowA(args[1].c_str(), nullptr);
                       return shown != nullptr && IsWindowVisible(shown) &&
                              GetWindowRect(shown, &window) && window.left >= 0 &&
                              window.top >= 0 && window.right <= width && window.bottom <= height;
                   },
                   [&] {
                       return args[1] + " at " + std::to_string(window.left) + ", " +
                              std::to_string(window.top) + " to " + std::to_string(window.right) +
                              ", " + std::to_string(window.bottom) + " on a screen of " +
                              std::to_string(width) + " x " + std::to_string(height);
                   })
                   ? 0
                   : 1;
    }
    if (command == "expect-sound" && args.size() == 2) {
        return WaitFor([&] { return vantor::probe::HoldsSound(args[1]); },
                       [&] { return std::string("the sink plays"); })
                   ? 0
                   : 1;
    }
    if (command == "check-exe" && args.size() == 2) {
        return CheckExe(args[1]);
    }
    if (command == "check-play" && args.size() == 6) {
        return vantor::probe::CheckPlayedBlock(args[1], {args[2], args[3], args[4]},
                                               std::stoi(args[5]))
                   ? 0
                   : 1;
    }
    if (command == "check-loop" && args.size() == 7) {
        return vantor::probe::CheckLoopedTone(args[1], {args[2], args[3], args[4]},
                                              std::stoi(args[5]), std::stoi(args[6]))
                   ? 0
                   : 1;
    }
    std::fprintf(stderr, "vantor_win32_probe: unknown command\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantor_win32_probe COMMAND ARGUMENTS\n");
        return 2;
    }
    const int result = Run(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return result;
}
