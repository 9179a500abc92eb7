// The main window: tone settings, playback buttons, output-device selector and menu. It owns
// the tone engine's state and receives the audio layer's completion notice.
#pragma once

#include "mmsystem.h"
#include "tone.h"
#include "ui_wave16.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <span>

class QCloseEvent;
class QEvent;

// A notice from the audio layer as the window's message dispatch receives it.
struct WaveMessage {
    UINT Msg;
    HWAVEOUT Handle;
    WAVEHDR* Header;
};

class TForm1 : public QMainWindow, public MessageTarget {
    Q_OBJECT
public:
    explicit TForm1(AudioServices& services, QWidget* parent = nullptr);
    ~TForm1() override;

    // CALLBACK_WINDOW receiver: hands the message to the window's own thread as a posted event.
    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override;

    // The tone engine.
    void StartSound(bool Continuous);
    void WaveOutDone(const WaveMessage& Message);
    void ApplyVolume(int position);
    void RefreshDeviceList();

    // Read access to the engine state, for tests and diagnostics.
    HWAVEOUT waveOutHandle() const { return hWaveOut; }
    const WAVEHDR& waveHeader() const { return WaveHeader; }
    int32_t playing() const { return Playing; }
    int32_t sampleRate() const { return SampleRate; }
    std::span<const int16_t, 2 * MaxSampleFrames> sampleBuffer() const { return SampleBuffer; }

protected:
    // The message dispatch: MM_WOM_DONE goes to WaveOutDone, everything else to the base.
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Event handlers; the sender is the control that raised the event.
    void Devicecapabilities1Click(QObject* Sender);
    void N2205kHz1Click(QObject* Sender);
    void N4410kHz1Click(QObject* Sender);
    void StartButtonClick(QObject* Sender);
    void AttenTrackChange(QObject* Sender);
    void PlayButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void DeviceSelectComboDropDown(QObject* Sender);
    void DeviceSelectComboEnter(QObject* Sender);
    void About1Click(QObject* Sender);

    void ConnectEvents();
    void StopSound();
    ChannelChoice SelectedChannels() const;
    UINT OutputDeviceId();
    void ShowOpenFailure(MMRESULT result);

    AudioServices& services_;
    Ui::TForm1 ui_;

    HWAVEOUT hWaveOut = nullptr;
    WAVEHDR WaveHeader{};
    int32_t Playing = 0;
    int32_t SampleRate = 0;
    std::array<int16_t, 2 * MaxSampleFrames> SampleBuffer{};
};

// The main window, set at start-up.
extern TForm1* Form1;
