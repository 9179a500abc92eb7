// Keyboard handling of the windows' push buttons.
#pragma once

class QPushButton;

namespace vantor {

// Enter and Return press `button` while it has the focus, as Space does, without making it a
// default button: Qt presses a focused button on Enter only when it may become the default.
void PressOnEnter(QPushButton& button);

} // namespace vantor
