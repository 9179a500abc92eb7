// The font the window layouts were drawn for, on this machine.
#pragma once

class QWidget;

namespace vantor {

// The layouts are drawn for "MS Sans Serif" with 11-pixel characters. Where that font is
// missing, Liberation Sans at the same pixel size stands in: its captions keep within a few
// pixels of the widths the layout gives them.
void ApplyLayoutFont(QWidget& window);

} // namespace vantor
