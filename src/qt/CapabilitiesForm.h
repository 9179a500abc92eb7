// The capabilities dialog: shows the capabilities report in a read-only text box.
#pragma once

#include "ui_CapabilitiesForm.h"

#include <QDialog>

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QPlainTextEdit& Memo1() { return *ui_.Memo1; }

private:
    Ui::TForm2 ui_;
};

// The capabilities dialog, set at start-up.
extern TForm2* Form2;
