// The font and the place of the windows, on this machine's fonts and screens.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <span>

class QWidget;

namespace vantor {

// The layouts are drawn for "MS Sans Serif" with 11-pixel characters. Where that font is
// missing, Liberation Sans at the same pixel size stands in (the package depends on it): its
// captions keep within a few pixels of the widths the layout gives them.
void ApplyLayoutFont(QWidget& window);

// A control with a caption, and where the room for it ends (in its parent's coordinates): the
// next control to its right, or the edge of its frame.
struct CaptionRoom {
    QWidget* control;
    int right;
};

// The text size at which every caption fits its room in the font that the window really got:
// the layout's 11 pixels where it fits, else the largest smaller size that does, down to
// MinimumCaptionPixelSize. The chosen size is set on the window, and labels and radio buttons
// are widened to their captions without passing their rooms. Returns the pixel size.
constexpr int MinimumCaptionPixelSize = 8;
int FitCaptions(QWidget& window, std::span<const CaptionRoom> rooms);

// Where a window of `frame` size goes when the layout puts it at `wanted`: there, where it fits
// inside the screen's `available` area; moved in just far enough where it would not; at the
// area's top-left corner where it is larger than the area.
QPoint KeptOnScreen(QPoint wanted, QSize frame, const QRect& available);

// Moves `window` to the layout's position, kept inside the available area of its screen.
void PlaceOnScreen(QWidget& window, QPoint wanted);

} // namespace vantor
