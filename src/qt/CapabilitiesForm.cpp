#include "CapabilitiesForm.h"

#include "layout_font.h"
#include "push_button_keys.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    vantor::ApplyLayoutFont(*this); // before the controls, as in the main window
    ui_.setupUi(this);
    // A fixed dialog frame: title bar and close box, no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(521, 309);
    vantor::PlaceOnScreen(*this, QPoint(299, 225));
    vantor::PressOnEnter(*ui_.Button1);
}

TForm2::~TForm2() = default;
