/*
 * Edits a copy of the window's current font, so attributes not set here carry over unchanged.
 */
#include "layout_font.h"

#include <QFont>
#include <QWidget>

namespace vantor {

void ApplyLayoutFont(QWidget& window) {
    QFont font = window.font();
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(11);
    window.setFont(font);
}

} // namespace vantor
