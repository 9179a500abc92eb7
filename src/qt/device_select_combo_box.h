// The output-device selector: a choose-only combo box that announces when its list is about to
// open and when it receives the focus, so that the window can refresh the list first.
#pragma once

#include <QComboBox>

class DeviceSelectComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DeviceSelectComboBox(QWidget* parent = nullptr);

    void showPopup() override;

signals:
    // The list is about to open; entries changed by a receiver show in the opened list.
    void dropDown();
    // The focus moved into the selector from another control of the window.
    void enter();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
