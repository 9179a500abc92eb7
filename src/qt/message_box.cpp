/*
 * Both boxes are filled by the same helper and differ in how they wait. The application box runs
 * the dialog's own modal exec, while the system box is shown non-modal and holds its caller in a
 * local event loop.
 */
#include "message_box.h"

#include <QApplication>
#include <QEventLoop>

namespace vantor {

namespace {

void FillBox(QMessageBox& box, const QString& text, const QString& caption,
             QMessageBox::Icon icon) {
    box.setTextFormat(Qt::PlainText); // a device name or message may hold '<'
    box.setText(text);
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
}

} // namespace

QMessageBox::StandardButton ShowApplicationMessageBox(const QString& text, const QString& caption,
                                                      QMessageBox::Icon icon) {
    // With no active window the parent is null, and the box stands on its own.
    QMessageBox box(QApplication::activeWindow());
    FillBox(box, text, caption, icon);
    box.setWindowModality(Qt::ApplicationModal);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton ShowSystemMessageBox(const QString& text, const QString& caption,
                                                 QMessageBox::Icon icon) {
    QMessageBox box;
    FillBox(box, text, caption, icon);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    // This connection ends the wait: without it, closing the box would leave loop.exec() running
    // and the caller stuck.
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace vantor
