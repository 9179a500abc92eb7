// The main window's rules without a toolkit: the tone engine's handlers, the device-list refresh,
// the rate menu, the close query, the Capabilities command and the texts of the window's boxes.
// Each front end (Qt on Linux, Win32 on Windows) holds the widgets, implements ToneWindowView
// over them and calls the handlers below from its event wiring, on its own UI thread.
//
// This header sees neither a toolkit nor the audio records (mmsystem.h), so that it can be
// included beside <windows.h>; tone_engine.h gives the engine's state to whoever needs to read it.
#pragma once

#include "tone.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class AudioServices; // mmsystem.h
class MessageTarget; // mmsystem.h
struct HWAVEOUT__;   // the handle type behind HWAVEOUT, the same on every platform

namespace vantor {

struct ToneEngine; // tone_engine.h
namespace check {
struct CheckSettings; // output_check.h
}

// --- the texts ---

// The application's title: the caption of the standard exception display.
inline constexpr char ApplicationTitle[] = "Vantor";
// The main window's caption.
inline constexpr char MainWindowCaption[] = "Vantor  (c) the Vantor developers";
// The About box. Its last line points to help with sound on the platform the program runs on.
inline constexpr char AboutCaption[] = "About Vantor";
#if defined(_WIN32)
#define VANTOR_SOUND_HELP_ADDRESS                                                                  \
    "https://support.microsoft.com/windows/"                                                       \
    "fix-sound-or-audio-problems-in-windows-73025246-b61c-40fb-671a-2535c7cd56c8"
#else
#define VANTOR_SOUND_HELP_ADDRESS                                                                  \
    "https://wiki.archlinux.org/title/Advanced_Linux_Sound_Architecture"
#endif
inline constexpr char AboutText[] =
    "Vantor v1.3  (c) the Vantor developers\n"
    "\n"
    "Plays sinusoidal audio tones to the selected soundcard and left/right channel.\n"
    "\n"
    "Note that the maximum frequency is just under half the sampling rate, so about 22000Hz "
    "for standard 44.1kHz sampling.\n"
    "The amplitude value should be in the range 1 to 32767.\n"
    "\n"
    "See also\n"
    "   " VANTOR_SOUND_HELP_ADDRESS;
#undef VANTOR_SOUND_HELP_ADDRESS

// What the window's controls hold as it comes up; both front ends take them from here.
inline constexpr std::array<const char*, 7> FrequencyChoices{"125",  "250",  "500", "1000",
                                                             "2000", "4000", "8000"};
inline constexpr char StartFrequency[] = "250";
inline constexpr char StartAmplitude[] = "32000";
struct SliderSettings {
    int minimum;
    int maximum;
    int lineStep;
    int pageStep;
    int position;
};
inline constexpr SliderSettings StartSlider{0, 15, 1, 2, 10};

// The standard exception display's text rule: a full stop is appended when the message is not
// empty and its last byte (read unsigned) comes after '.' in the character table. So "abc" and
// "why?" get one, "done." and "stop!" do not.
std::string ExceptionDisplayText(std::string_view message);

// --- the boxes ---

enum class BoxIcon {
    None,    // no icon (the About box)
    Warning, // the exclamation mark
    Error,   // the stop sign (the standard exception display)
};

enum class BoxKind {
    // The application message box: owned by the main window; while it is shown every other
    // window of the program is disabled.
    Application,
    // The plain system box: waits until it is closed, but leaves the program's windows enabled.
    System,
};

// Every box of the window has the one OK button.
enum class BoxButton {
    None, // the box could not be shown
    Ok,
};

// --- the completion notice ---

// A notice from the audio layer (MM_WOM_DONE, MM_WOM_OPEN, MM_WOM_CLOSE) as the window's message
// dispatch receives it. `Header` is the WAVEHDR the notice names; a front end only carries the
// notice to its own thread (on Win32 as a window message: Msg, wParam = Handle, lParam = Header).
struct WaveMessage {
    std::uint32_t Msg;
    HWAVEOUT__* Handle;
    void* Header;
};

// The values of MM_WOM_OPEN, MM_WOM_CLOSE and MM_WOM_DONE, for a front end that cannot see
// mmsystem.h.
inline constexpr std::uint32_t WaveOutOpenMessage = 0x3BB;
inline constexpr std::uint32_t WaveOutCloseMessage = 0x3BC;
inline constexpr std::uint32_t WaveOutDoneMessage = 0x3BD;

// --- the window, as the rules see it ---

// What a front end gives the rules. Texts are 8-bit text in the platform's local code page.
// Every member but PostWaveMessage is called on the UI thread, from inside a handler below.
class ToneWindowView {
public:
    // The frequency box's text (the edit part of the combo box, as typed) and the amplitude
    // box's text.
    virtual std::string FrequencyText() = 0;
    virtual std::string AmplitudeText() = 0;
    // The channel radio group: left checked, right checked, otherwise both.
    virtual ChannelChoice SelectedChannels() = 0;
    // The slider's position 0..15; during the user's move, the position the move goes to.
    virtual int SliderPosition() = 0;
    // The device selector's selected index; -1 when nothing is selected.
    virtual int DeviceSelection() = 0;
    // Replaces the selector's entries by `names`, in order, and selects `selection`: an index
    // into `names`, or -1 for none.
    virtual void FillDeviceList(const std::vector<std::string>& names, int selection) = 0;
    // The check marks of the Settings menu's two rate items.
    virtual void SetRateChecks(bool checked22050, bool checked44100) = 0;
    // Shows a box with one OK button and waits until it is closed; returns the button.
    virtual BoxButton ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                              BoxKind kind) = 0;
    // Shows the capabilities dialog modally with these lines, scrolled to the top; returns when
    // it is closed.
    virtual void ShowReport(const std::vector<std::string>& lines) = 0;
    // Shows the output check's dialog modally for the window's settings (its input chosen
    // there); returns when it is closed. The dialog runs the check off the UI thread, and
    // nothing else calls the audio services while it runs.
    virtual void ShowOutputCheck(const check::CheckSettings& settings) = 0;
    // May be called from any thread: hands the notice over to the window's own thread and returns
    // at once. There the front end passes it to ToneWindow::DispatchWaveMessage.
    virtual void PostWaveMessage(const WaveMessage& message) = 0;

protected:
    ~ToneWindowView() = default;
};

// --- the rules ---

// The main window's state and handlers. Handlers may throw (a frequency of 0 throws
// FloatDivisionByZero from StartSound); the front end's dispatch catches what escapes a handler
// and passes it to ShowStandardException, and the window goes on.
class ToneWindow {
public:
    ToneWindow(AudioServices& services, ToneWindowView& view);
    ~ToneWindow();
    ToneWindow(const ToneWindow&) = delete;
    ToneWindow& operator=(const ToneWindow&) = delete;

    // The window's creation, once its controls exist: the rate is 44.1 kHz with its check mark,
    // and the device list is filled with the first device selected. Reads the device list only.
    void FormCreate();

    // --- event handlers ---
    void Devicecapabilities1Click(); // the report, built afresh, in the capabilities dialog
    void N2205kHz1Click();           // the rate for the next start; a playing tone is left alone
    void N4410kHz1Click();
    void StartButtonClick();          // StartSound(true)
    void PlayButtonClick();           // StartSound(false)
    void StopButtonClick();           // StopSound()
    void AttenTrackChange();          // the user moved the slider: ApplyVolume(SliderPosition())
    void DeviceSelectComboDropDown(); // RefreshDeviceList()
    void DeviceSelectComboEnter();    // RefreshDeviceList()
    void About1Click();
    // The output check with the window's frequency, amplitude, rate, slider and output. A
    // playing tone is stopped first; its completion is handled before the check can start.
    void CheckOutput1Click();
    // Whether the window has let go of its output (a stopped tone's completion handled), so that
    // the output check may open it.
    bool OutputFree() const;
    // The check's settings as the window holds them now (its input still to be chosen).
    check::CheckSettings OutputCheckSettings();
    // Closing the window, or the end of the user's session: a playing tone is reset and the
    // window always closes (CanClose is left true), without waiting for the completion.
    void FormCloseQuery(bool& CanClose);

    // The window's message dispatch for a notice from the audio layer: MM_WOM_DONE goes to
    // WaveOutDone and gives true; any other notice is not handled (false).
    bool DispatchWaveMessage(const WaveMessage& Message);

    // The standard exception display: the message by ExceptionDisplayText, ApplicationTitle as
    // caption, the error icon, an application message box.
    void ShowStandardException(const std::exception& error);

    // --- the tone engine ---
    void StartSound(bool Continuous);
    void WaveOutDone(const WaveMessage& Message);
    void ApplyVolume(int position);
    void StopSound();
    // Fills the selector from the devices present now; the selection is kept by position, and
    // past the end (or none) moves to the last device; with no device, none is selected.
    void RefreshDeviceList();

    // The engine's state (tone_engine.h), for tests and diagnostics.
    const ToneEngine& Engine() const { return *engine_; }
    // The receiver that waveOutOpen gets: its postMessage goes to the view's PostWaveMessage.
    MessageTarget& CompletionTarget();

private:
    void ShowOpenFailure(std::uint32_t result);
    void FillDevices(int selection);

    struct Target;
    AudioServices& services_;
    ToneWindowView& view_;
    std::unique_ptr<ToneEngine> engine_;
    std::unique_ptr<Target> target_;
};

} // namespace vantor
