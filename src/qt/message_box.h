// The program's two kinds of message box.
#pragma once

#include <QMessageBox>
#include <QString>

namespace vantor {

// The application message box: one OK button; while it is shown every other window of the
// program is disabled; returns the button pressed once it closes.
QMessageBox::StandardButton ShowApplicationMessageBox(const QString& text, const QString& caption,
                                                      QMessageBox::Icon icon);

// The plain system box: one OK button, waits until it is closed, but leaves the program's
// windows enabled meanwhile.
QMessageBox::StandardButton ShowSystemMessageBox(const QString& text, const QString& caption,
                                                 QMessageBox::Icon icon);

} // namespace vantor
