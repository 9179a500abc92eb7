#include "tone_window.h"

#include "capabilities_report.h"
#include "fixed_field.h"
#include "mmsystem.h"
#include "open_arguments.h"
#include "output_check.h"
#include "tone_engine.h"
#include "tone_name.h"

#include <array>
#include <cstring>
#include <string>

namespace vantor {

static_assert(WaveOutOpenMessage == MM_WOM_OPEN && WaveOutCloseMessage == MM_WOM_CLOSE &&
              WaveOutDoneMessage == MM_WOM_DONE);

namespace {} // namespace

std::string ExceptionDisplayText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    return text;
}

// The receiver that the audio layer posts to, from any thread.
struct ToneWindow::Target final : MessageTarget {
    explicit Target(ToneWindowView& view) : view(view) {}
    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override {
        view.PostWaveMessage(WaveMessage{msg, handle, header});
    }
    ToneWindowView& view;
};

ToneWindow::ToneWindow(AudioServices& services, ToneWindowView& view)
    : services_(services), view_(view), engine_(std::make_unique<ToneEngine>()),
      target_(std::make_unique<Target>(view)) {}

ToneWindow::~ToneWindow() = default;

MessageTarget& ToneWindow::CompletionTarget() {
    return *target_;
}

void ToneWindow::FormCreate() {
    // The rate starts at 44.1 kHz, and its item carries the check mark.
    engine_->SampleRate = 44100;
    view_.SetRateChecks(false, true);
    // The refresh alone would select the last device; the window starts at the first.
    FillDevices(0);
}

// --- the tone engine ---

void ToneWindow::StartSound(bool Continuous) {
    ToneEngine& e = *engine_;
    if (e.Playing != 0) {
        return; // the block is queued: the buffer and the header belong to the device
    }
    SynthesizeTone(e.SampleRate, view_.FrequencyText(), view_.AmplitudeText(),
                   view_.SelectedChannels(), e.SampleBuffer);
    ApplyVolume(view_.SliderPosition());

    RefreshDeviceList();
    // Nothing selected is -1, which reaches the audio layer as WAVE_MAPPER.
    const UINT deviceId = static_cast<UINT>(view_.DeviceSelection());
    const WAVEFORMATEX format = StereoPcmFormat(e.SampleRate);
    MMRESULT result =
        services_.waveOutOpen(&e.hWaveOut, deviceId, &format, target_.get(), 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        ShowOpenFailure(result);
        return;
    }
    // The desktop lists the output by the tone it plays.
    services_.waveOutSetStreamName(
        e.hWaveOut, ToneStreamName(ReadDecimalPrefix(view_.FrequencyText())).c_str());

    e.WaveHeader.lpData = reinterpret_cast<LPSTR>(e.SampleBuffer.data());
    e.WaveHeader.dwBufferLength = static_cast<DWORD>(e.SampleRate) * 4;
    e.WaveHeader.dwUser = 0;
    e.WaveHeader.dwFlags = Continuous ? (WHDR_BEGINLOOP | WHDR_ENDLOOP) : 0;
    e.WaveHeader.dwLoops = Continuous ? LoopCount : 0;
    services_.waveOutPrepareHeader(e.hWaveOut, &e.WaveHeader, sizeof(WAVEHDR));
    result = services_.waveOutWrite(e.hWaveOut, &e.WaveHeader, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
        // No completion will come for this block: release the device now, or every later
        // start would leave another open device behind.
        services_.waveOutUnprepareHeader(e.hWaveOut, &e.WaveHeader, sizeof(WAVEHDR));
        services_.waveOutClose(e.hWaveOut);
        // No caption of ours: the system box shows its own, in the user's language.
        view_.ShowBox("Failed to write block to device", "", BoxIcon::Warning, BoxKind::System);
        return;
    }
    e.Playing = 1;
}

void ToneWindow::WaveOutDone([[maybe_unused]] const WaveMessage& Message) {
    ToneEngine& e = *engine_;
    // Whatever the notice carries, the engine has one device and one header.
    services_.waveOutUnprepareHeader(e.hWaveOut, &e.WaveHeader, sizeof(WAVEHDR));
    // A block cut short by a failing device ends like any other, but the user is told: the
    // test did not run to its end. Asked before the close, which forgets the device.
    std::array<char, MAXERRORLENGTH> failure{};
    const bool failed = services_.waveOutGetBlockFailureA(e.hWaveOut, failure.data(),
                                                          failure.size()) == MMSYSERR_NOERROR &&
                        failure[0] != '\0';
    services_.waveOutClose(e.hWaveOut);
    e.Playing = 0;
    if (failed) {
        view_.ShowBox(FieldText(failure), "Sound output stopped", BoxIcon::Warning,
                      BoxKind::Application);
    }
}

void ToneWindow::ApplyVolume(int position) {
    services_.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(position));
}

void ToneWindow::StopSound() {
    if (engine_->Playing != 0) {
        services_.waveOutReset(engine_->hWaveOut);
    }
}

void ToneWindow::ShowOpenFailure(std::uint32_t result) {
    std::array<char, MAXERRORLENGTH> text{};
    const MMRESULT fetched = services_.waveOutGetErrorTextA(result, text.data(), text.size());
    std::string body = FieldText(text);
    if (fetched != MMSYSERR_NOERROR || body.empty()) {
        body = "Unknown audio error " + std::to_string(result) + ".";
    }
    view_.ShowBox(body, "Failed to open waveform output device.", BoxIcon::Warning,
                  BoxKind::Application);
}

// --- the device list ---

void ToneWindow::RefreshDeviceList() {
    FillDevices(view_.DeviceSelection());
}

void ToneWindow::FillDevices(int selection) {
    const UINT count = services_.waveOutGetNumDevs();
    std::vector<std::string> names;
    names.reserve(count);
    for (UINT id = 0; id < count; ++id) {
        // A fresh record for each query: a failed query leaves an empty name, never the name
        // of the device before it.
        WAVEOUTCAPSA caps{};
        services_.waveOutGetDevCapsA(id, &caps, sizeof(caps));
        names.push_back(FieldText(caps.szPname));
    }
    // The selection is carried by position; past the end, or none, it moves to the last
    // device; with no device at all nothing is selected (-1, which opens WAVE_MAPPER).
    const int last = static_cast<int>(count) - 1;
    if (selection < 0 || selection > last) {
        selection = last;
    }
    view_.FillDeviceList(names, selection);
}

// --- event handlers ---

void ToneWindow::Devicecapabilities1Click() {
    view_.ShowReport(BuildCapabilitiesReport(services_));
}

void ToneWindow::N2205kHz1Click() {
    view_.SetRateChecks(true, false);
    engine_->SampleRate = 22050;
}

void ToneWindow::N4410kHz1Click() {
    view_.SetRateChecks(false, true);
    engine_->SampleRate = 44100;
}

void ToneWindow::StartButtonClick() {
    StartSound(true);
}

void ToneWindow::AttenTrackChange() {
    ApplyVolume(view_.SliderPosition());
}

void ToneWindow::PlayButtonClick() {
    StartSound(false);
}

void ToneWindow::StopButtonClick() {
    StopSound();
}

void ToneWindow::FormCloseQuery([[maybe_unused]] bool& CanClose) {
    // Silence a playing tone; the window always closes, without waiting for the completion.
    StopSound();
}

void ToneWindow::DeviceSelectComboDropDown() {
    RefreshDeviceList();
}

void ToneWindow::DeviceSelectComboEnter() {
    RefreshDeviceList();
}

void ToneWindow::About1Click() {
    view_.ShowBox(AboutText, AboutCaption, BoxIcon::None, BoxKind::Application);
}

void ToneWindow::CheckOutput1Click() {
    StopSound();
    view_.ShowOutputCheck(OutputCheckSettings());
}

bool ToneWindow::OutputFree() const {
    return engine_->Playing == 0;
}

check::CheckSettings ToneWindow::OutputCheckSettings() {
    check::CheckSettings settings;
    // Nothing selected is -1: the wave mapper, as for a start.
    settings.output = static_cast<UINT>(view_.DeviceSelection());
    settings.frequency = ReadDecimalPrefix(view_.FrequencyText());
    settings.amplitude = ReadDecimalPrefix(view_.AmplitudeText());
    settings.sampleRate = engine_->SampleRate;
    settings.slider = view_.SliderPosition();
    return settings;
}

bool ToneWindow::DispatchWaveMessage(const WaveMessage& Message) {
    if (Message.Msg != MM_WOM_DONE) {
        return false;
    }
    WaveOutDone(Message);
    return true;
}

void ToneWindow::ShowStandardException(const std::exception& error) {
    view_.ShowBox(ExceptionDisplayText(error.what()), ApplicationTitle, BoxIcon::Error,
                  BoxKind::Application);
}

} // namespace vantor
