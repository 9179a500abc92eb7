#include "device_select_combo_box.h"

#include <QFocusEvent>

DeviceSelectComboBox::DeviceSelectComboBox(QWidget* parent) : QComboBox(parent) {}

void DeviceSelectComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DeviceSelectComboBox::focusInEvent(QFocusEvent* event) {
    // Focus that comes back with the window's activation, from the selector's own list or from
    // the menu bar after the menu was used from the keyboard is not an entry into the control.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::MenuBarFocusReason) {
        emit enter();
    }
    QComboBox::focusInEvent(event);
}
