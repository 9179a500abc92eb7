#include "wave16.h"

#include "CapabilitiesForm.h"
#include "check_output_dialog.h"
#include "exception_display.h"
#include "layout_font.h"
#include "message_box.h"
#include "push_button_keys.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>

#include <array>

TForm1* Form1 = nullptr;

namespace {

// Carries a notice from the audio layer, which may post it from any thread, to the window's
// own thread.
constexpr QEvent::Type WaveMessageEventType = static_cast<QEvent::Type>(QEvent::User + 0x3BD);

class WaveMessageEvent : public QEvent {
public:
    explicit WaveMessageEvent(const vantor::WaveMessage& message)
        : QEvent(WaveMessageEventType), message_(message) {}
    const vantor::WaveMessage& message() const { return message_; }

private:
    vantor::WaveMessage message_;
};

std::string EightBitText(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString FromEightBit(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

QMessageBox::Icon BoxIconOf(vantor::BoxIcon icon) {
    switch (icon) {
    case vantor::BoxIcon::Warning:
        return QMessageBox::Warning;
    case vantor::BoxIcon::Error:
        return QMessageBox::Critical;
    case vantor::BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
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
    : QMainWindow(parent), services_(services), rules_(services, *this) {
    // The font comes first, so that the controls are made in it and no other font is loaded.
    vantor::ApplyLayoutFont(*this);
    ui_.setupUi(this);
    SetStartValues();
    // Each caption ends before the control to its right; the radio buttons and the buttons
    // keep inside the group's frame and their own bevels.
    const int groupInside = ui_.GroupBox1->width() - 4;
    const std::array<vantor::CaptionRoom, 9> captions{{
        {ui_.Label1, ui_.FreqCombo->x() - 1},
        {ui_.Label2, ui_.AmpEdit->x() - 1},
        {ui_.Label3, ui_.AttenTrack->x() + 1}, // the slider's first column stays blank
        {ui_.LeftRadio, ui_.BothRadio->x() - 1},
        {ui_.BothRadio, ui_.RightRadio->x() - 1},
        {ui_.RightRadio, groupInside},
        {ui_.StartButton, ui_.StartButton->geometry().right() + 1},
        {ui_.StopButton, ui_.StopButton->geometry().right() + 1},
        {ui_.PlayButton, ui_.PlayButton->geometry().right() + 1},
    }};
    vantor::FitCaptions(*this, captions);
    setWindowTitle(QString::fromLatin1(vantor::MainWindowCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    centralWidget()->setFixedSize(320, 256);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    vantor::PlaceOnScreen(*this, QPoint(334, 146));

    rules_.FormCreate(); // the rate's check mark, the device list with the first device

    const std::array<QRadioButton*, 3> channelGroup{ui_.LeftRadio, ui_.RightRadio, ui_.BothRadio};
    KeepCheckedRadioTabStop(channelGroup);
    for (QRadioButton* radio : channelGroup) {
        connect(radio, &QAbstractButton::toggled, this,
                [channelGroup] { KeepCheckedRadioTabStop(channelGroup); });
    }
    // The frequency plays as typed: Qt's inline completion would turn a typed "50" into the
    // list's "500" before it is read. Choosing from the list is unaffected.
    ui_.FreqCombo->setCompleter(nullptr);
    for (QPushButton* button : {ui_.StartButton, ui_.StopButton, ui_.PlayButton}) {
        vantor::PressOnEnter(*button);
    }
    ConnectEvents();
}

TForm1::~TForm1() = default;

// What the controls hold as the window comes up (set before any handler is connected).
void TForm1::SetStartValues() {
    for (const char* item : vantor::FrequencyChoices) {
        ui_.FreqCombo->addItem(QString::fromLatin1(item));
    }
    // The start value is one of the list's, chosen as the user would (the list opens on it).
    const QString frequency = QString::fromLatin1(vantor::StartFrequency);
    if (const int at = ui_.FreqCombo->findText(frequency); at >= 0) {
        ui_.FreqCombo->setCurrentIndex(at);
    } else {
        ui_.FreqCombo->setEditText(frequency);
    }
    ui_.AmpEdit->setText(QString::fromLatin1(vantor::StartAmplitude));
    const vantor::SliderSettings& slider = vantor::StartSlider;
    ui_.AttenTrack->setRange(slider.minimum, slider.maximum);
    ui_.AttenTrack->setSingleStep(slider.lineStep);
    ui_.AttenTrack->setPageStep(slider.pageStep);
    ui_.AttenTrack->setValue(slider.position);
}

void TForm1::ConnectEvents() {
    vantor::ToneWindow& rules = rules_;
    connect(ui_.Devicecapabilities1, &QAction::triggered, this,
            Guarded([&rules] { rules.Devicecapabilities1Click(); }));
    connect(ui_.N2205kHz1, &QAction::triggered, this,
            Guarded([&rules] { rules.N2205kHz1Click(); }));
    connect(ui_.N4410kHz1, &QAction::triggered, this,
            Guarded([&rules] { rules.N4410kHz1Click(); }));
    connect(ui_.StartButton, &QPushButton::clicked, this,
            Guarded([&rules] { rules.StartButtonClick(); }));
    // Only the user's moves raise the slider's change event: actions from the mouse, the wheel
    // or the keyboard, and the end of a drag. Setting the value from code raises neither.
    connect(ui_.AttenTrack, &QAbstractSlider::actionTriggered, this,
            Guarded([&rules] { rules.AttenTrackChange(); }));
    connect(ui_.AttenTrack, &QAbstractSlider::sliderReleased, this,
            Guarded([&rules] { rules.AttenTrackChange(); }));
    connect(ui_.PlayButton, &QPushButton::clicked, this,
            Guarded([&rules] { rules.PlayButtonClick(); }));
    connect(ui_.StopButton, &QPushButton::clicked, this,
            Guarded([&rules] { rules.StopButtonClick(); }));
    connect(ui_.DeviceSelectCombo, &DeviceSelectComboBox::dropDown, this,
            Guarded([&rules] { rules.DeviceSelectComboDropDown(); }));
    connect(ui_.DeviceSelectCombo, &DeviceSelectComboBox::enter, this,
            Guarded([&rules] { rules.DeviceSelectComboEnter(); }));
    connect(ui_.CheckOutput1, &QAction::triggered, this,
            Guarded([&rules] { rules.CheckOutput1Click(); }));
    connect(ui_.About1, &QAction::triggered, this, Guarded([&rules] { rules.About1Click(); }));
    // The end of the user's session asks the same question as closing the window: a playing
    // device is reset, and the answer is always yes.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, Guarded([&rules] {
                    bool CanClose = true;
                    rules.FormCloseQuery(CanClose);
                }));
    }
}

bool TForm1::event(QEvent* event) {
    if (event->type() == WaveMessageEventType) {
        const vantor::WaveMessage& message = static_cast<WaveMessageEvent*>(event)->message();
        bool handled = true; // also when the handler threw: the notice was the window's
        vantor::DispatchGuarded(
            [this, &message, &handled] { handled = rules_.DispatchWaveMessage(message); });
        if (handled) {
            return true;
        }
    }
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool CanClose = true;
    vantor::DispatchGuarded([this, &CanClose] { rules_.FormCloseQuery(CanClose); });
    if (CanClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

// --- the view over the widgets ---

std::string TForm1::FrequencyText() {
    return EightBitText(ui_.FreqCombo->currentText());
}

std::string TForm1::AmplitudeText() {
    return EightBitText(ui_.AmpEdit->text());
}

ChannelChoice TForm1::SelectedChannels() {
    if (ui_.LeftRadio->isChecked()) {
        return ChannelChoice::LeftOnly;
    }
    if (ui_.RightRadio->isChecked()) {
        return ChannelChoice::RightOnly;
    }
    return ChannelChoice::Both;
}

int TForm1::SliderPosition() {
    // During the user's action the slider has not yet published its new value; the position
    // is already the new one. Otherwise (the slider tracks) both are the same.
    return ui_.AttenTrack->sliderPosition();
}

int TForm1::DeviceSelection() {
    return ui_.DeviceSelectCombo->currentIndex();
}

void TForm1::FillDeviceList(const std::vector<std::string>& names, int selection) {
    DeviceSelectComboBox& combo = *ui_.DeviceSelectCombo;
    combo.clear();
    for (const std::string& name : names) {
        combo.addItem(FromEightBit(name));
    }
    combo.setCurrentIndex(selection);
}

void TForm1::SetRateChecks(bool checked22050, bool checked44100) {
    ui_.N2205kHz1->setChecked(checked22050);
    ui_.N4410kHz1->setChecked(checked44100);
}

vantor::BoxButton TForm1::ShowBox(const std::string& text, const std::string& caption,
                                  vantor::BoxIcon icon, vantor::BoxKind kind) {
    const QMessageBox::StandardButton pressed =
        kind == vantor::BoxKind::System
            ? vantor::ShowSystemMessageBox(FromEightBit(text), FromEightBit(caption),
                                           BoxIconOf(icon))
            : vantor::ShowApplicationMessageBox(FromEightBit(text), FromEightBit(caption),
                                                BoxIconOf(icon));
    return pressed == QMessageBox::Ok ? vantor::BoxButton::Ok : vantor::BoxButton::None;
}

void TForm1::ShowOutputCheck(const vantor::check::CheckSettings& settings) {
    CheckOutputDialog dialog(
        services_, settings, [this] { return rules_.OutputFree(); }, this);
    dialog.exec();
}

void TForm1::ShowReport(const std::vector<std::string>& lines) {
    QPlainTextEdit& memo = Form2->Memo1();
    memo.clear();
    for (const std::string& line : lines) {
        memo.appendPlainText(FromEightBit(line));
    }
    memo.moveCursor(QTextCursor::Start); // open the dialog at the top of the report
    Form2->exec();
}

void TForm1::PostWaveMessage(const vantor::WaveMessage& message) {
    QCoreApplication::postEvent(this, new WaveMessageEvent(message));
}
