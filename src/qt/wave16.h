// The main window on Qt: tone settings, playback buttons, output-device selector and menu. It
// holds the widgets and their wiring; the rules of its handlers and the tone engine's state are
// the toolkit-free ToneWindow (tone_window.h), which reads and fills the widgets through the
// ToneWindowView that this class implements.
#pragma once

#include "tone_engine.h"
#include "tone_window.h"
#include "ui_wave16.h"

#include <QMainWindow>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class QCloseEvent;
class QEvent;

class TForm1 : public QMainWindow, public vantor::ToneWindowView {
    Q_OBJECT
public:
    explicit TForm1(AudioServices& services, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's rules, which the widgets' events call.
    vantor::ToneWindow& rules() { return rules_; }

    // Read access to the engine state, for tests and diagnostics.
    HWAVEOUT waveOutHandle() const { return rules_.Engine().hWaveOut; }
    const WAVEHDR& waveHeader() const { return rules_.Engine().WaveHeader; }
    int32_t playing() const { return rules_.Engine().Playing; }
    int32_t sampleRate() const { return rules_.Engine().SampleRate; }
    std::span<const int16_t, 2 * MaxSampleFrames> sampleBuffer() const {
        return rules_.Engine().SampleBuffer;
    }

    // ToneWindowView, over the widgets.
    std::string FrequencyText() override;
    std::string AmplitudeText() override;
    ChannelChoice SelectedChannels() override;
    int SliderPosition() override;
    int DeviceSelection() override;
    void FillDeviceList(const std::vector<std::string>& names, int selection) override;
    void SetRateChecks(bool checked22050, bool checked44100) override;
    vantor::BoxButton ShowBox(const std::string& text, const std::string& caption,
                              vantor::BoxIcon icon, vantor::BoxKind kind) override;
    void ShowReport(const std::vector<std::string>& lines) override;
    void ShowOutputCheck(const vantor::check::CheckSettings& settings) override;
    // Hands the notice to the window's own thread as a posted event.
    void PostWaveMessage(const vantor::WaveMessage& message) override;

protected:
    // The message dispatch: a notice from the audio layer goes to the rules, everything else
    // (and a notice that they do not handle) to the base.
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetStartValues();
    void ConnectEvents();

    Ui::TForm1 ui_;
    AudioServices& services_;
    vantor::ToneWindow rules_;
};

// The main window, set at start-up.
extern TForm1* Form1;
