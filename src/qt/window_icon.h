// The application's window icon, looked up in the icon theme once the main window has been
// painted: the lookup may try hundreds of file names, and nothing of it shows inside the window.
#pragma once

#include <QString>

class QWidget;

namespace vantor {

// Sets the theme's icon `name` as every window's icon after `window`'s first paint.
void SetWindowIconAfterFirstPaint(QWidget& window, const QString& name);

} // namespace vantor
