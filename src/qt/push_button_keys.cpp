/*
 * An event filter on the button turns a plain Return or Enter key press into a click and passes
 * other events on.
 */
#include "push_button_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace vantor {

namespace {

class EnterPressesButton : public QObject {
public:
    explicit EnterPressesButton(QPushButton& button) : QObject(&button), button_(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &button_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, so that flag is masked out before the test
        // for no modifiers.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            modifiers != Qt::NoModifier) {
            return false;
        }
        // A held key presses once, as a held Space does.
        if (!key->isAutoRepeat()) {
            button_.click();
        }
        // Repeats are consumed too, so they do not travel on to the parent.
        return true;
    }

private:
    QPushButton& button_;
};

} // namespace

void PressOnEnter(QPushButton& button) {
    // The filter is the button's child and is deleted with it.
    button.installEventFilter(new EnterPressesButton(button));
}

} // namespace vantor
