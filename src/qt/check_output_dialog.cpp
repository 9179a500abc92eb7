#include "check_output_dialog.h"

#include "check_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace vantor::check;

namespace {

// How long the check waits for the main window to let go of its output, in steps.
constexpr int kFreeOutputTries = 100;
constexpr int kFreeOutputStepMs = 20;

QString FromEightBit(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString Capitalised(const std::string& channel) {
    QString text = QString::fromLatin1(channel.data(), static_cast<qsizetype>(channel.size()));
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

} // namespace

CheckOutputDialog::CheckOutputDialog(AudioServices& services, const CheckSettings& settings,
                                     std::function<bool()> outputFree, QWidget* parent)
    : QDialog(parent), services_(services), settings_(settings),
      outputFree_(std::move(outputFree)) {
    setWindowTitle(tr("Check output"));
    setModal(true);

    const std::string output = settings_.output == WAVE_MAPPER
                                   ? std::string("the default output")
                                   : OutputName(services_, settings_.output);
    outputName_ = FromEightBit(output);
    auto* outputLabel = new QLabel(outputName_, this);
    outputLabel->setAccessibleName(tr("Output"));
    outputLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    inputs_ = new QComboBox(this);
    inputs_->setAccessibleName(tr("Record from"));
    inputs_->setAccessibleDescription(
        tr("The output's monitor records what it plays; a microphone records what it hears."));

    auto* form = new QFormLayout;
    form->addRow(tr("Output:"), outputLabel);
    form->addRow(tr("&Record from:"), inputs_);

    status_ = new QLabel(this);
    status_->setAccessibleName(tr("Status"));
    status_->setWordWrap(true);

    result_ = new QPlainTextEdit(this);
    result_->setReadOnly(true);
    result_->setAccessibleName(tr("Result"));
    result_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    result_->setMinimumSize(560, 180);

    auto* buttons = new QDialogButtonBox(this);
    checkButton_ = buttons->addButton(tr("&Check"), QDialogButtonBox::ActionRole);
    checkButton_->setAccessibleName(tr("Check"));
    checkButton_->setDefault(true);
    copyButton_ = buttons->addButton(tr("C&opy"), QDialogButtonBox::ActionRole);
    copyButton_->setAccessibleName(tr("Copy the result"));
    copyButton_->setEnabled(false);
    closeButton_ = buttons->addButton(QDialogButtonBox::Close);
    closeButton_->setAccessibleName(tr("Close"));
    connect(checkButton_, &QPushButton::clicked, this, &CheckOutputDialog::startCheck);
    connect(copyButton_, &QPushButton::clicked, this, &CheckOutputDialog::copyResult);
    connect(closeButton_, &QPushButton::clicked, this, &CheckOutputDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addWidget(result_);
    layout->addWidget(buttons);

    fillInputs();
}

CheckOutputDialog::~CheckOutputDialog() {
    cancel_.store(true);
    if (worker_.joinable()) {
        worker_.join(); // a cancelled check closes its devices within a few seconds
    }
}

void CheckOutputDialog::fillInputs() {
    const UINT count = services_.waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        inputs_->addItem(FromEightBit(InputName(services_, i)));
    }
    const UINT monitor = MonitorOf(services_, settings_.output);
    if (monitor != WAVE_MAPPER) {
        inputs_->setCurrentIndex(static_cast<int>(monitor));
        status_->setText(tr("The output's monitor records exactly what it plays. Press Check to "
                            "play the tone on the left, then on the right."));
    } else if (count > 0) {
        status_->setText(tr("This output has no monitor: choose a microphone that hears it, "
                            "then press Check."));
    } else {
        status_->setText(tr("There is no input to record from."));
        checkButton_->setEnabled(false);
    }
}

QString CheckOutputDialog::resultText() const {
    return result_->toPlainText();
}

void CheckOutputDialog::startCheck() {
    if (worker_.joinable() || inputs_->currentIndex() < 0) {
        return;
    }
    checkButton_->setEnabled(false);
    copyButton_->setEnabled(false);
    inputs_->setEnabled(false);
    result_->clear();
    cancel_.store(false);
    settings_.input = static_cast<UINT>(inputs_->currentIndex());
    settings_.path = IsMonitorInput(services_, settings_.input) ? RecordingPath::Monitor
                                                                : RecordingPath::Microphone;
    closeButton_->setText(tr("Cancel"));
    closeButton_->setAccessibleName(tr("Cancel the check"));
    status_->setText(tr("Waiting for the output..."));
    runWhenOutputFree(kFreeOutputTries);
}

void CheckOutputDialog::runWhenOutputFree(int triesLeft) {
    if (cancel_.load()) {
        showResult(CheckResult{"The check was cancelled.", true, {}, {}});
        return;
    }
    if (outputFree_ && !outputFree_()) {
        if (triesLeft == 0) {
            showResult(
                CheckResult{"The output is still busy with the window's tone.", false, {}, {}});
            return;
        }
        QTimer::singleShot(kFreeOutputStepMs, this,
                           [this, triesLeft] { runWhenOutputFree(triesLeft - 1); });
        return;
    }
    const CheckSettings settings = settings_;
    worker_ = std::thread([this, settings] {
        const CheckResult result =
            RunOutputCheck(services_, settings, cancel_, [this](CheckedChannel channel) {
                QMetaObject::invokeMethod(
                    this, [this, channel] { showProgress(channel); }, Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                worker_.join();
                showResult(result);
            },
            Qt::QueuedConnection);
    });
}

void CheckOutputDialog::showProgress(CheckedChannel channel) {
    status_->setText(tr("Playing the tone on the %1 and recording it...")
                         .arg(channel == CheckedChannel::Both
                                  ? tr("both channels")
                                  : QString::fromStdString(ChannelName(channel))));
}

void CheckOutputDialog::showResult(const CheckResult& result) {
    CheckSubject subject;
    subject.output = outputName_.toLocal8Bit().toStdString();
    subject.input = inputs_->currentText().toLocal8Bit().toStdString();
    subject.sampleRate = settings_.sampleRate;
    result_->setPlainText(FromEightBit(CheckText(subject, result)));
    if (!result.failure.empty()) {
        status_->setText(FromEightBit(result.failure));
    } else if (result.pass()) {
        status_->setText(tr("Passed: every channel came out as it was played."));
    } else {
        QStringList failed;
        for (const ChannelVerdict& channel : result.channels) {
            if (!channel.pass) {
                failed << Capitalised(ChannelName(channel.channel)) + ": " +
                              FromEightBit(channel.verdict);
            }
        }
        status_->setText(tr("Failed. ") + failed.join(' '));
    }
    checkButton_->setEnabled(true);
    copyButton_->setEnabled(true);
    inputs_->setEnabled(true);
    closeButton_->setText(tr("Close"));
    closeButton_->setAccessibleName(tr("Close"));
    emit checkFinished(result.pass());
    if (closeWhenDone_) {
        QDialog::reject();
    }
}

void CheckOutputDialog::copyResult() {
    QGuiApplication::clipboard()->setText(resultText());
}

void CheckOutputDialog::reject() {
    if (worker_.joinable()) {
        cancel_.store(true);
        closeWhenDone_ = true;
        status_->setText(tr("Cancelling..."));
        return;
    }
    QDialog::reject();
}
