// The output check's dialog: which input records the output (its monitor where it has one),
// the check run off the window's thread, and what came out, per channel, in words that can be
// copied.
#pragma once

#include "check_session.h"
#include "output_check.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CheckOutputDialog : public QDialog {
    Q_OBJECT
public:
    // `outputFree` tells whether the main window has let go of its output (a stopped tone's
    // completion handled); the check waits for it.
    CheckOutputDialog(AudioServices& services, const vantor::check::CheckSettings& settings,
                      std::function<bool()> outputFree, QWidget* parent = nullptr);
    ~CheckOutputDialog() override;

    // The result as shown, for the clipboard and for tests.
    QString resultText() const;
    bool running() const { return session_.Started(); }

public slots:
    void startCheck();
    // While a check runs, cancels it and closes once it has ended.
    void reject() override;

signals:
    void checkFinished(bool passed);

private:
    void fillInputs();
    // One step of the wait for the main window's output; the check starts once it is free.
    void runWhenOutputFree();
    void startSession();
    void showOutcome(const vantor::check::CheckOutcome& outcome);
    void copyResult();

    vantor::check::CheckSession session_;
    std::function<bool()> outputFree_;
    QLabel* status_;
    QComboBox* inputs_;
    QPlainTextEdit* result_;
    QPushButton* checkButton_;
    QPushButton* copyButton_;
    QPushButton* closeButton_;
    bool closeWhenDone_ = false;
};
