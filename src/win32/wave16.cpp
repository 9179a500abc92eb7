#include "wave16.h"

#include "CapabilitiesForm.h"
#include "check_output_form.h"
#include "controls.h"
#include "dpi.h"
#include "resource.h"

#include <commctrl.h>

#include <array>
#include <exception>

TForm1* Form1 = nullptr;

namespace {

constexpr char ClassName[] = "TForm1";
// A single border that does not resize, a system menu and a minimise box.
constexpr DWORD Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD ExStyle = WS_EX_CONTROLPARENT;
constexpr int ClientWidth = 320;
constexpr int ClientHeight = 256;
constexpr int ScreenLeft = 334;
constexpr int ScreenTop = 146;
// The drop-down lists' room below a combo box's own 21 pixels.
constexpr int FrequencyListHeight = 7 * 13 + 4;
constexpr int DeviceListHeight = 8 * 13 + 4;
// A combo box's field is its item height and 6 pixels of frame: 21 pixels in all.
constexpr int ComboFieldItemHeight = 21 - 6;

// The old window procedure of a subclassed control, kept in its user data.
WNDPROC OldProc(HWND window) {
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void Subclass(HWND window, WNDPROC procedure) {
    const LONG_PTR old =
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    SetWindowLongPtrA(window, GWLP_USERDATA, old);
}

// The group box holds the tone settings' controls, as their parent; their notifications belong
// to the main window, and the box paints its own background.
LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        return SendMessageA(GetParent(window), message, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    default:
        return CallWindowProcA(OldProc(window), window, message, wParam, lParam);
    }
}

// The channel buttons in their tab order; the arrow keys move the choice along it and wrap.
constexpr std::array<int, 3> ChannelOrder{IDC_LEFTRADIO, IDC_RIGHTRADIO, IDC_BOTHRADIO};

LRESULT CALLBACK ChannelRadioProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE) {
        return CallWindowProcA(OldProc(window), window, message, wParam, lParam) | DLGC_WANTARROWS;
    }
    if (message == WM_KEYDOWN &&
        (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN)) {
        const int id = GetDlgCtrlID(window);
        std::size_t at = 0;
        while (at < ChannelOrder.size() && ChannelOrder[at] != id) {
            ++at;
        }
        const bool forward = wParam == VK_RIGHT || wParam == VK_DOWN;
        const std::size_t next =
            (at + (forward ? 1 : ChannelOrder.size() - 1)) % ChannelOrder.size();
        HWND target = GetDlgItem(GetParent(window), ChannelOrder[next]);
        SetFocus(target);
        SendMessageA(GetParent(target), WM_COMMAND, MAKEWPARAM(ChannelOrder[next], BN_CLICKED),
                     reinterpret_cast<LPARAM>(target));
        return 0;
    }
    return CallWindowProcA(OldProc(window), window, message, wParam, lParam);
}

UINT IconStyle(vantor::BoxIcon icon) {
    switch (icon) {
    case vantor::BoxIcon::Warning:
        return MB_ICONWARNING;
    case vantor::BoxIcon::Error:
        return MB_ICONERROR;
    case vantor::BoxIcon::None:
        break;
    }
    return 0;
}

} // namespace

TForm1::TForm1(HINSTANCE instance, AudioServices& services)
    : instance_(instance), services_(services), rules_(services, *this) {
    vantor::win32::RegisterWindowClass(instance, ClassName, &TForm1::WindowProc, IDI_VANTOR);
    // Made at the table's place and size; ApplyDpi then sets it at its monitor's DPI.
    CreateWindowExA(ExStyle, ClassName, vantor::MainWindowCaption, Style, ScreenLeft, ScreenTop,
                    ClientWidth, ClientHeight, nullptr,
                    LoadMenuA(instance, MAKEINTRESOURCEA(IDR_MAINMENU1)), instance, this);
    CreateControls();
    const UINT dpi = vantor::win32::WindowDpi(handle_);
    ApplyDpi(dpi,
             POINT{vantor::win32::Scaled(ScreenLeft, dpi), vantor::win32::Scaled(ScreenTop, dpi)});
    rules_.FormCreate();
}

TForm1::~TForm1() {
    if (!destroyed_) {
        DestroyWindow(handle_);
    }
}

void TForm1::ApplyDpi(UINT dpi, POINT topLeft) {
    vantor::win32::PlaceWindow(handle_, layout_, dpi, topLeft, SIZE{ClientWidth, ClientHeight});
    for (HWND combo : {FreqCombo, DeviceSelectCombo}) {
        SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                     vantor::win32::Scaled(ComboFieldItemHeight, dpi));
    }
}

// Creation order is the order of the windows among their siblings: the tab order, and each label
// just before the control it names (a screen reader takes it as that control's name).
void TForm1::CreateControls() {
    CreateSettings();
    CreateButtons();
    SetStartValues();
}

// The group box of the tone's settings and what it holds.
void TForm1::CreateSettings() {
    using Width = vantor::win32::ScaledLayout::Width;
    GroupBox1 = layout_.Add(handle_, "BUTTON", "Audio settings", BS_GROUPBOX | WS_CLIPCHILDREN,
                            WS_EX_CONTROLPARENT, 8, 8, 305, 161, IDC_GROUPBOX1);
    Subclass(GroupBox1, GroupBoxProc);

    // Only the checked channel button is a tab stop; the buttons are checked by CheckChannel.
    LeftRadio = layout_.Add(GroupBox1, "BUTTON", "Left", BS_RADIOBUTTON | WS_GROUP, 0, 136, 56, 41,
                            17, IDC_LEFTRADIO);
    RightRadio = layout_.Add(GroupBox1, "BUTTON", "Right", BS_RADIOBUTTON, 0, 248, 56, 49, 17,
                             IDC_RIGHTRADIO);
    Label2 =
        layout_.Add(GroupBox1, "STATIC", "Amplitude:", SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_GROUP,
                    0, 16, 56, 49, 13, IDC_LABEL2, Width::Caption);
    AmpEdit = layout_.Add(GroupBox1, "EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP,
                          WS_EX_CLIENTEDGE, 72, 56, 41, 21, IDC_AMPEDIT);
    Label1 = layout_.Add(GroupBox1, "STATIC",
                         "Frequency (Hz):", SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_GROUP, 0, 16, 24,
                         75, 13, IDC_LABEL1, Width::Caption);
    FreqCombo = layout_.Add(GroupBox1, "COMBOBOX", "",
                            CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 0,
                            96, 24, 57, 21 + FrequencyListHeight, IDC_FREQCOMBO);
    Label3 = layout_.Add(GroupBox1, "STATIC",
                         "Volume (attenuation):", SS_LEFTNOWORDWRAP | SS_NOPREFIX | WS_GROUP, 0, 16,
                         96, 100, 13, IDC_LABEL3, Width::Caption);
    AttenTrack = layout_.Add(GroupBox1, TRACKBAR_CLASSA, "",
                             TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP | WS_GROUP, 0, 120,
                             88, 150, 45, IDC_ATTENTRACK);
    BothRadio = layout_.Add(GroupBox1, "BUTTON", "Both", BS_RADIOBUTTON | WS_TABSTOP, 0, 192, 56,
                            41, 17, IDC_BOTHRADIO);
    for (HWND radio : {LeftRadio, RightRadio, BothRadio}) {
        Subclass(radio, ChannelRadioProc);
    }
}

// The three sound buttons and the output device selector, below the group box.
void TForm1::CreateButtons() {
    StartButton =
        layout_.Add(handle_, "BUTTON", "Start sound", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 152,
                    184, 75, 25, IDC_STARTBUTTON);
    StopButton = layout_.Add(handle_, "BUTTON", "Stop sound", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP,
                             0, 240, 184, 75, 25, IDC_STOPBUTTON);
    PlayButton = layout_.Add(handle_, "BUTTON", "Play sound", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP,
                             0, 8, 184, 75, 25, IDC_PLAYBUTTON);
    DeviceSelectCombo =
        layout_.Add(handle_, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                    0, 8, 224, 305, 21 + DeviceListHeight, IDC_DEVICESELECTCOMBO);

    // The selector has no label beside it: it is named for screen readers.
    vantor::win32::SetAccessibleName(DeviceSelectCombo, L"Output device");
}

// What the controls hold as the window comes up.
void TForm1::SetStartValues() {
    for (const char* item : vantor::FrequencyChoices) {
        SendMessageA(FreqCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SetWindowTextA(FreqCombo, vantor::StartFrequency);
    SetWindowTextA(AmpEdit, vantor::StartAmplitude);
    const vantor::SliderSettings& slider = vantor::StartSlider;
    SendMessageA(AttenTrack, TBM_SETRANGE, FALSE, MAKELPARAM(slider.minimum, slider.maximum));
    SendMessageA(AttenTrack, TBM_SETTICFREQ, 1, 0);
    SendMessageA(AttenTrack, TBM_SETLINESIZE, 0, static_cast<LPARAM>(slider.lineStep));
    SendMessageA(AttenTrack, TBM_SETPAGESIZE, 0, static_cast<LPARAM>(slider.pageStep));
    SendMessageA(AttenTrack, TBM_SETPOS, TRUE, static_cast<LPARAM>(slider.position));
    CheckChannel(BothRadio);
}

void TForm1::Show(int showCommand) {
    ShowWindow(handle_, showCommand);
    UpdateWindow(handle_);
    // The first control in tab order has the focus: the amplitude box.
    SetFocus(AmpEdit);
}

// --- the view ---

std::string TForm1::FrequencyText() {
    return vantor::win32::WindowText(FreqCombo);
}

std::string TForm1::AmplitudeText() {
    return vantor::win32::WindowText(AmpEdit);
}

ChannelChoice TForm1::SelectedChannels() {
    if (SendMessageA(LeftRadio, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        return ChannelChoice::LeftOnly;
    }
    if (SendMessageA(RightRadio, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        return ChannelChoice::RightOnly;
    }
    return ChannelChoice::Both;
}

int TForm1::SliderPosition() {
    return static_cast<int>(SendMessageA(AttenTrack, TBM_GETPOS, 0, 0));
}

int TForm1::DeviceSelection() {
    return static_cast<int>(SendMessageA(DeviceSelectCombo, CB_GETCURSEL, 0, 0));
}

void TForm1::FillDeviceList(const std::vector<std::string>& names, int selection) {
    SendMessageA(DeviceSelectCombo, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : names) {
        SendMessageA(DeviceSelectCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SendMessageA(DeviceSelectCombo, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

void TForm1::SetRateChecks(bool checked22050, bool checked44100) {
    HMENU menu = GetMenu(handle_);
    CheckMenuItem(menu, IDM_N2205KHZ1, MF_BYCOMMAND | (checked22050 ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, IDM_N4410KHZ1, MF_BYCOMMAND | (checked44100 ? MF_CHECKED : MF_UNCHECKED));
}

vantor::BoxButton TForm1::ShowBox(const std::string& text, const std::string& caption,
                                  vantor::BoxIcon icon, vantor::BoxKind kind) {
    int pressed = 0;
    if (kind == vantor::BoxKind::Application) {
        // Owned by the main window, which it disables until it is closed.
        pressed = MessageBoxA(handle_, text.c_str(), caption.c_str(),
                              MB_OK | MB_APPLMODAL | IconStyle(icon));
    } else {
        // The plain system box leaves the program's windows enabled; without a caption it has
        // the system's own.
        pressed = MessageBoxA(nullptr, text.c_str(), caption.empty() ? nullptr : caption.c_str(),
                              MB_OK | IconStyle(icon));
    }
    return pressed == IDOK ? vantor::BoxButton::Ok : vantor::BoxButton::None;
}

void TForm1::ShowReport(const std::vector<std::string>& lines) {
    Form2->ShowModal(lines);
}

void TForm1::ShowOutputCheck(const vantor::check::CheckSettings& settings) {
    // The tone was stopped by the rules; the dialog's modal loop takes its completion, and the
    // check starts once the window holds no output.
    CheckOutputForm dialog(instance_, handle_, services_, settings,
                           [this] { return rules_.OutputFree(); });
    dialog.ShowModal();
}

void TForm1::PostWaveMessage(const vantor::WaveMessage& message) {
    // The handle is set before any device is opened, and posting is safe from any thread.
    PostMessageA(handle_, message.Msg, reinterpret_cast<WPARAM>(message.Handle),
                 reinterpret_cast<LPARAM>(message.Header));
}
