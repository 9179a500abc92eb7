/*
 * Builds the dialog and drives a CheckSession through it. startCheck begins a wait,
 * runWhenOutputFree polls until the output is free, startSession runs the check, and showOutcome
 * shows what came out. The session's callbacks reach the widgets only through calls queued to the
 * dialog's thread. A wait that ends without a check goes through showOutcome too, so the controls
 * come back and checkFinished is emitted in one place.
 */
#include "check_output_dialog.h"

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

using vantor::check::CheckOutcome;
using vantor::check::CheckSession;
using vantor::check::CheckSettings;

namespace {

QString FromEightBit(const std::string& text) {
    // The length is passed along, so the conversion does not depend on a terminator.
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CheckOutputDialog::CheckOutputDialog(AudioServices& services, const CheckSettings& settings,
                                     std::function<bool()> outputFree, QWidget* parent)
    : QDialog(parent), session_(services, settings), outputFree_(std::move(outputFree)) {
    setWindowTitle(tr("Check output"));
    setModal(true);

    auto* outputLabel = new QLabel(FromEightBit(session_.OutputName()), this);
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
    // Escape and the title bar's close box also end in reject, so each way out passes the same
    // cancel logic.
    connect(closeButton_, &QPushButton::clicked, this, &CheckOutputDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addWidget(result_);
    layout->addWidget(buttons);

    // Comes last because it writes to inputs_, status_ and checkButton_, which have no value until
    // they are created above.
    fillInputs();
}

CheckOutputDialog::~CheckOutputDialog() {
    // A cancelled check closes its devices within a few seconds; what it posts after is dropped
    // with the dialog.
    session_.Cancel();
    // Cancel comes first, or this would wait out the whole check. The thread must have ended
    // before the members go, since its callbacks hold this.
    session_.Join();
}

void CheckOutputDialog::fillInputs() {
    for (const std::string& name : session_.InputNames()) {
        inputs_->addItem(FromEightBit(name));
    }
    // -1 means no selection. startCheck tests for it and does nothing when there is no input to
    // record from.
    inputs_->setCurrentIndex(session_.InputNames().empty() ? -1 : session_.FirstChoice());
    status_->setText(FromEightBit(session_.Advice()));
    checkButton_->setEnabled(!session_.InputNames().empty());
}

QString CheckOutputDialog::resultText() const {
    return result_->toPlainText();
}

void CheckOutputDialog::startCheck() {
    // The slot is public, so the disabled button alone does not keep a second start out.
    if (session_.Started() || inputs_->currentIndex() < 0) {
        return;
    }
    checkButton_->setEnabled(false);
    copyButton_->setEnabled(false);
    inputs_->setEnabled(false);
    result_->clear();
    // The index needs no translation: fillInputs added the names in the session's own order.
    session_.BeginWait(inputs_->currentIndex());
    closeButton_->setText(tr("Cancel"));
    closeButton_->setAccessibleName(tr("Cancel the check"));
    status_->setText(FromEightBit(vantor::check::kWaitingText));
    runWhenOutputFree();
}

void CheckOutputDialog::runWhenOutputFree() {
    // Without an outputFree function the output counts as free; calling an empty std::function
    // would throw.
    const CheckSession::Wait wait = session_.WaitStep(!outputFree_ || outputFree_());
    switch (wait) {
    case CheckSession::Wait::Again:
        // A timer instead of a loop lets the event loop run between steps, so the stopped tone's
        // completion can be handled. With this as its context, the call is dropped if the dialog
        // is destroyed first.
        QTimer::singleShot(vantor::check::kOutputWaitStep, this, [this] { runWhenOutputFree(); });
        return;
    case CheckSession::Wait::Free:
        startSession();
        return;
    case CheckSession::Wait::Busy:
    case CheckSession::Wait::Cancelled:
        showOutcome(session_.NotRun(wait));
        return;
    }
}

// The check's thread hands its words to the dialog's own thread.
void CheckOutputDialog::startSession() {
    session_.Start(
        [this](std::string status) {
            // The text is captured by value because the callback has returned by the time the
            // queued call runs.
            QMetaObject::invokeMethod(
                this, [this, status] { status_->setText(FromEightBit(status)); },
                Qt::QueuedConnection);
        },
        [this](CheckOutcome outcome) {
            QMetaObject::invokeMethod(
                this,
                [this, outcome] {
                    // Joined before showOutcome, which lets the user start another check and may
                    // close the dialog.
                    session_.Join();
                    showOutcome(outcome);
                },
                Qt::QueuedConnection);
        });
}

void CheckOutputDialog::showOutcome(const CheckOutcome& outcome) {
    result_->setPlainText(FromEightBit(outcome.resultText));
    status_->setText(FromEightBit(outcome.status));
    checkButton_->setEnabled(true);
    copyButton_->setEnabled(true);
    inputs_->setEnabled(true);
    closeButton_->setText(tr("Close"));
    closeButton_->setAccessibleName(tr("Close"));
    // Emitted after the text and controls are set, so a receiver that reads resultText gets this
    // result.
    emit checkFinished(outcome.passed);
    if (closeWhenDone_) {
        // Calls the base version directly, since the override would cancel and test Started again.
        QDialog::reject();
    }
}

void CheckOutputDialog::copyResult() {
    QGuiApplication::clipboard()->setText(resultText());
}

void CheckOutputDialog::reject() {
    session_.Cancel();
    // While the session is started the dialog stays open and only notes the wish to close;
    // showOutcome closes it when the outcome arrives.
    if (session_.Started()) {
        closeWhenDone_ = true;
        status_->setText(FromEightBit(vantor::check::kCancellingText));
        return;
    }
    QDialog::reject();
}
