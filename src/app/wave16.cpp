#include "wave16.h"

#include "CapabilitiesForm.h"
#include "capabilities_report.h"
#include "exception_display.h"
#include "layout_font.h"
#include "message_box.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

TForm1* Form1 = nullptr;

namespace {

// A looped block plays this many times: ten hours of sound.
constexpr DWORD LoopCount = 36000;

// The author notice of the caption and the About box.
constexpr char AuthorNotice[] = "(c) the Vantor developers";

constexpr char AboutText[] =
    "Vantor v1.3  (c) the Vantor developers\n"
    "\n"
    "Plays sinusoidal audio tones to the selected soundcard and left/right channel.\n"
    "\n"
    "Note that the maximum frequency is just under half the sampling rate, so about 22000Hz "
    "for standard 44.1kHz sampling.\n"
    "The amplitude value should be in the range 1 to 32767.\n"
    "\n"
    "See also\n"
    "   https://wiki.archlinux.org/title/Advanced_Linux_Sound_Architecture";

// Carries a notice from the audio layer, which may post it from any thread, to the window's
// own thread.
constexpr QEvent::Type WaveMessageEventType = static_cast<QEvent::Type>(QEvent::User + 0x3BD);

class WaveMessageEvent : public QEvent {
public:
    explicit WaveMessageEvent(const WaveMessage& message)
        : QEvent(WaveMessageEventType), message_(message) {}
    const WaveMessage& message() const { return message_; }

private:
    WaveMessage message_;
};

WAVEFORMATEX OutputFormat(int32_t sampleRate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format.nAvgBytesPerSec = static_cast<DWORD>(sampleRate) * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// A fixed-size 8-bit name field as text: up to its first zero byte, never past the field.
QString FieldText(const char* field, std::size_t size) {
    return QString::fromLocal8Bit(field, static_cast<qsizetype>(strnlen(field, size)));
}

std::string EightBitText(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Of a group of radio buttons only the checked one is a tab stop, so Tab enters the group at
// the current choice. Qt would make every button a stop until one has had the focus, and the
// window's first focus would land on an unchecked "Left".
void KeepCheckedRadioTabStop(const std::array<QRadioButton*, 3>& group) {
    for (QRadioButton* radio : group) {
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Wraps an event handler for a signal connection: the dispatch of an event catches what
// escapes the handler and shows it, and the window goes on.
template <class Handler> auto Guarded(Handler handler) {
    return [handler] { vantor::DispatchGuarded(handler); };
}

} // namespace

TForm1::TForm1(AudioServices& services, QWidget* parent)
    : QMainWindow(parent), services_(services) {
    ui_.setupUi(this);
    vantor::ApplyLayoutFont(*this);
    // Labels size themselves to their captions; a radio button grows where the substitute
    // font and the style's indicator need a few more pixels than the layout gives.
    for (QLabel* label : {ui_.Label1, ui_.Label2, ui_.Label3}) {
        label->resize(label->sizeHint().width(), label->height());
    }
    for (QRadioButton* radio : {ui_.LeftRadio, ui_.BothRadio, ui_.RightRadio}) {
        radio->resize(std::max(radio->width(), radio->sizeHint().width()), radio->height());
    }
    setWindowTitle(QStringLiteral("Vantor  ") + QString::fromLatin1(AuthorNotice));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    centralWidget()->setFixedSize(320, 256);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(334, 146);

    SampleRate = 44100;
    if (SampleRate == 22050) {
        ui_.N2205kHz1->setChecked(true);
    }
    if (SampleRate == 44100) {
        ui_.N4410kHz1->setChecked(true);
    }
    RefreshDeviceList();
    ui_.DeviceSelectCombo->setCurrentIndex(0);

    const std::array<QRadioButton*, 3> channelGroup{ui_.LeftRadio, ui_.RightRadio, ui_.BothRadio};
    KeepCheckedRadioTabStop(channelGroup);
    for (QRadioButton* radio : channelGroup) {
        connect(radio, &QAbstractButton::toggled, this,
                [channelGroup] { KeepCheckedRadioTabStop(channelGroup); });
    }
    ConnectEvents();
}

TForm1::~TForm1() = default;

void TForm1::ConnectEvents() {
    connect(ui_.Devicecapabilities1, &QAction::triggered, this,
            Guarded([this] { Devicecapabilities1Click(ui_.Devicecapabilities1); }));
    connect(ui_.N2205kHz1, &QAction::triggered, this,
            Guarded([this] { N2205kHz1Click(ui_.N2205kHz1); }));
    connect(ui_.N4410kHz1, &QAction::triggered, this,
            Guarded([this] { N4410kHz1Click(ui_.N4410kHz1); }));
    connect(ui_.StartButton, &QPushButton::clicked, this,
            Guarded([this] { StartButtonClick(ui_.StartButton); }));
    // Only the user's moves raise the slider's change event: actions from the mouse, the wheel
    // or the keyboard, and the end of a drag. Setting the value from code raises neither.
    connect(ui_.AttenTrack, &QAbstractSlider::actionTriggered, this,
            Guarded([this] { AttenTrackChange(ui_.AttenTrack); }));
    connect(ui_.AttenTrack, &QAbstractSlider::sliderReleased, this,
            Guarded([this] { AttenTrackChange(ui_.AttenTrack); }));
    connect(ui_.PlayButton, &QPushButton::clicked, this,
            Guarded([this] { PlayButtonClick(ui_.PlayButton); }));
    connect(ui_.StopButton, &QPushButton::clicked, this,
            Guarded([this] { StopButtonClick(ui_.StopButton); }));
    connect(ui_.DeviceSelectCombo, &DeviceSelectComboBox::dropDown, this,
            Guarded([this] { DeviceSelectComboDropDown(ui_.DeviceSelectCombo); }));
    connect(ui_.DeviceSelectCombo, &DeviceSelectComboBox::enter, this,
            Guarded([this] { DeviceSelectComboEnter(ui_.DeviceSelectCombo); }));
    connect(ui_.About1, &QAction::triggered, this, Guarded([this] { About1Click(ui_.About1); }));
    // The end of the user's session asks the same question as closing the window: a playing
    // device is reset, and the answer is always yes.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, Guarded([this] {
                    bool CanClose = true;
                    FormCloseQuery(this, CanClose);
                }));
    }
}

void TForm1::postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) {
    QCoreApplication::postEvent(this, new WaveMessageEvent(WaveMessage{msg, handle, header}));
}

bool TForm1::event(QEvent* event) {
    if (event->type() == WaveMessageEventType) {
        const WaveMessage& message = static_cast<WaveMessageEvent*>(event)->message();
        if (message.Msg == MM_WOM_DONE) {
            vantor::DispatchGuarded([this, &message] { WaveOutDone(message); });
            return true;
        }
    }
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool CanClose = true;
    vantor::DispatchGuarded([this, &CanClose] { FormCloseQuery(this, CanClose); });
    if (CanClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

// --- the tone engine ---

void TForm1::StartSound(bool Continuous) {
    if (Playing != 0) {
        return; // the block is queued: the buffer and the header belong to the device
    }
    SynthesizeTone(SampleRate, EightBitText(ui_.FreqCombo->currentText()),
                   EightBitText(ui_.AmpEdit->text()), SelectedChannels(), SampleBuffer);
    ApplyVolume(ui_.AttenTrack->value());

    const UINT deviceId = OutputDeviceId();
    const WAVEFORMATEX format = OutputFormat(SampleRate);
    MMRESULT result = services_.waveOutOpen(&hWaveOut, deviceId, &format, this, 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        ShowOpenFailure(result);
        return;
    }

    WaveHeader.lpData = reinterpret_cast<LPSTR>(SampleBuffer.data());
    WaveHeader.dwBufferLength = static_cast<DWORD>(SampleRate) * 4;
    WaveHeader.dwUser = 0;
    WaveHeader.dwFlags = Continuous ? (WHDR_BEGINLOOP | WHDR_ENDLOOP) : 0;
    WaveHeader.dwLoops = Continuous ? LoopCount : 0;
    services_.waveOutPrepareHeader(hWaveOut, &WaveHeader, sizeof(WAVEHDR));
    result = services_.waveOutWrite(hWaveOut, &WaveHeader, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
        // No completion will come for this block: release the device now, or every later
        // start would leave another open device behind.
        services_.waveOutUnprepareHeader(hWaveOut, &WaveHeader, sizeof(WAVEHDR));
        services_.waveOutClose(hWaveOut);
        vantor::ShowSystemMessageBox(QStringLiteral("Failed to write block to device"),
                                     QStringLiteral("Error"), QMessageBox::Warning);
        return;
    }
    Playing = 1;
}

void TForm1::WaveOutDone([[maybe_unused]] const WaveMessage& Message) {
    // Whatever the notice carries, the engine has one device and one header.
    services_.waveOutUnprepareHeader(hWaveOut, &WaveHeader, sizeof(WAVEHDR));
    // A block cut short by a failing device ends like any other, but the user is told: the
    // test did not run to its end. Asked before the close, which forgets the device.
    std::array<char, MAXERRORLENGTH> failure{};
    const bool failed = services_.waveOutGetBlockFailureA(hWaveOut, failure.data(),
                                                          failure.size()) == MMSYSERR_NOERROR &&
                        failure[0] != '\0';
    services_.waveOutClose(hWaveOut);
    Playing = 0;
    if (failed) {
        vantor::ShowApplicationMessageBox(FieldText(failure.data(), failure.size()),
                                          QStringLiteral("Sound output stopped"),
                                          QMessageBox::Warning);
    }
}

void TForm1::ApplyVolume(int position) {
    services_.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(position));
}

void TForm1::StopSound() {
    if (Playing != 0) {
        services_.waveOutReset(hWaveOut);
    }
}

ChannelChoice TForm1::SelectedChannels() const {
    if (ui_.LeftRadio->isChecked()) {
        return ChannelChoice::LeftOnly;
    }
    if (ui_.RightRadio->isChecked()) {
        return ChannelChoice::RightOnly;
    }
    return ChannelChoice::Both;
}

UINT TForm1::OutputDeviceId() {
    RefreshDeviceList();
    // Nothing selected is -1, which reaches the audio layer as WAVE_MAPPER.
    return static_cast<UINT>(ui_.DeviceSelectCombo->currentIndex());
}

void TForm1::ShowOpenFailure(MMRESULT result) {
    std::array<char, MAXERRORLENGTH> text{};
    const MMRESULT fetched = services_.waveOutGetErrorTextA(result, text.data(), text.size());
    QString body = FieldText(text.data(), text.size());
    if (fetched != MMSYSERR_NOERROR || body.isEmpty()) {
        body = QStringLiteral("Unknown audio error %1.").arg(result);
    }
    vantor::ShowApplicationMessageBox(
        body, QStringLiteral("Failed to open waveform output device."), QMessageBox::Warning);
}

// --- the device list ---

void TForm1::RefreshDeviceList() {
    DeviceSelectComboBox& combo = *ui_.DeviceSelectCombo;
    int selection = combo.currentIndex();
    combo.clear();
    const UINT count = services_.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        // A fresh record for each query: a failed query leaves an empty name, never the name
        // of the device before it.
        WAVEOUTCAPSA caps{};
        services_.waveOutGetDevCapsA(id, &caps, sizeof(caps));
        combo.addItem(FieldText(caps.szPname, sizeof(caps.szPname)));
    }
    // The selection is carried by position; past the end (or none, which is -1 and so the
    // largest unsigned value) it moves to the last device.
    if (count - 1 < static_cast<UINT>(selection)) {
        selection = static_cast<int>(count - 1);
    }
    combo.setCurrentIndex(selection);
}

// --- event handlers ---

void TForm1::Devicecapabilities1Click([[maybe_unused]] QObject* Sender) {
    QPlainTextEdit& memo = Form2->Memo1();
    memo.clear();
    for (const std::string& line : BuildCapabilitiesReport(services_)) {
        memo.appendPlainText(QString::fromLocal8Bit(line));
    }
    memo.moveCursor(QTextCursor::Start); // open the dialog at the top of the report
    Form2->exec();
}

void TForm1::N2205kHz1Click([[maybe_unused]] QObject* Sender) {
    ui_.N2205kHz1->setChecked(true);
    ui_.N4410kHz1->setChecked(false);
    SampleRate = 22050;
}

void TForm1::N4410kHz1Click([[maybe_unused]] QObject* Sender) {
    ui_.N2205kHz1->setChecked(false);
    ui_.N4410kHz1->setChecked(true);
    SampleRate = 44100;
}

void TForm1::StartButtonClick([[maybe_unused]] QObject* Sender) {
    StartSound(true);
}

void TForm1::AttenTrackChange([[maybe_unused]] QObject* Sender) {
    // Read during the user's action, before the slider has published its new value.
    ApplyVolume(ui_.AttenTrack->sliderPosition());
}

void TForm1::PlayButtonClick([[maybe_unused]] QObject* Sender) {
    StartSound(false);
}

void TForm1::StopButtonClick([[maybe_unused]] QObject* Sender) {
    StopSound();
}

void TForm1::FormCloseQuery([[maybe_unused]] QObject* Sender, [[maybe_unused]] bool& CanClose) {
    // Silence a playing tone; the window always closes, without waiting for the completion.
    StopSound();
}

void TForm1::DeviceSelectComboDropDown([[maybe_unused]] QObject* Sender) {
    RefreshDeviceList();
}

void TForm1::DeviceSelectComboEnter([[maybe_unused]] QObject* Sender) {
    RefreshDeviceList();
}

void TForm1::About1Click([[maybe_unused]] QObject* Sender) {
    vantor::ShowApplicationMessageBox(QString::fromLatin1(AboutText),
                                      QStringLiteral("About Vantor"), QMessageBox::NoIcon);
}
