#include "device_select_combo_box.h"

#include <QFocusEvent>

DeviceSelectComboBox::DeviceSelectComboBox(QWidget* parent) : QComboBox(parent) {}

void DeviceSelectComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DeviceSelectComboBox::focusInEvent(QFocusEvent* event) {
    // Focus that comes back with the window's activation or from the selector's own list is
    // not an entry into the control.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        emit enter();
    }
    QComboBox::focusInEvent(event);
}
