/*
 * Shows an exception's text in a critical message box, after releasing any mouse grab, which would
 * keep clicks from reaching the box.
 */
#include "exception_display.h"

#include "message_box.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

namespace vantor {

void ShowStandardException(const std::exception& error) {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    ShowApplicationMessageBox(QString::fromLocal8Bit(ExceptionDisplayText(error.what())),
                              QGuiApplication::applicationDisplayName(), QMessageBox::Critical);
}

} // namespace vantor
