#include "layout_font.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace vantor {

namespace {

constexpr int LayoutPixelSize = 11;

// The width a control needs for its caption in its current font.
int CaptionWidth(const QWidget& control) {
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        // A push button keeps the layout's size; its caption must fit inside the bevel.
        const QStyle* style = button->style();
        return button->fontMetrics().horizontalAdvance(button->text()) +
               style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    return control.sizeHint().width();
}

bool AllFit(std::span<const CaptionRoom> rooms) {
    return std::all_of(rooms.begin(), rooms.end(), [](const CaptionRoom& room) {
        return room.control->x() + CaptionWidth(*room.control) <= room.right;
    });
}

int Place(int wanted, int length, int first, int available) {
    if (length >= available) {
        return first;
    }
    return std::clamp(wanted, first, first + available - length);
}

} // namespace

void ApplyLayoutFont(QWidget& window) {
    QFont font = window.font();
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(LayoutPixelSize);
    window.setFont(font);
}

int FitCaptions(QWidget& window, std::span<const CaptionRoom> rooms) {
    QFont font = window.font();
    int size = LayoutPixelSize;
    // The font set on the window reaches the controls at once, so their size hints measure
    // the font that the font system really chose for it.
    while (!AllFit(rooms) && size > MinimumCaptionPixelSize) {
        font.setPixelSize(--size);
        window.setFont(font);
    }
    for (const CaptionRoom& room : rooms) {
        QWidget& control = *room.control;
        if (qobject_cast<QPushButton*>(&control) == nullptr) {
            const int width = std::max(control.width(), CaptionWidth(control));
            control.resize(std::min(width, room.right - control.x()), control.height());
        }
    }
    return size;
}

QPoint KeptOnScreen(QPoint wanted, QSize frame, const QRect& available) {
    return {Place(wanted.x(), frame.width(), available.x(), available.width()),
            Place(wanted.y(), frame.height(), available.y(), available.height())};
}

void PlaceOnScreen(QWidget& window, QPoint wanted) {
    if (window.layout() != nullptr) {
        window.layout()->activate(); // a fixed-size window takes its size from its layout
    }
    QScreen* screen = QGuiApplication::screenAt(wanted);
    if (screen == nullptr) {
        screen = window.screen();
    }
    if (screen == nullptr) {
        window.move(wanted);
        return;
    }
    window.move(KeptOnScreen(wanted, window.frameGeometry().size(), screen->availableGeometry()));
}

} // namespace vantor
