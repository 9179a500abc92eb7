#include "startup.h"

#include "CapabilitiesForm.h"
#include "exception_display.h"
#include "tone_window.h"
#include "wave16.h"
#include "window_icon.h"

#include <exception>

namespace vantor {

int RunVantor(QApplication& app, const ServicesFactory& makeServices) {
    std::unique_ptr<AudioServices> services;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        // The title is the application's name rather than its display name: Qt appends a
        // display name to every window caption, and the captions are given in full.
        QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
        // Ties the windows to the installed desktop entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.vantor.Vantor"));
        services = makeServices();
        form1 = std::make_unique<TForm1>(*services);
        Form1 = form1.get();
        form2 = std::make_unique<TForm2>();
        Form2 = form2.get();
        // The entry's icon, from the icon theme, once the window is up.
        SetWindowIconAfterFirstPaint(*form1, QStringLiteral("org.vantor.Vantor"));
        form1->show();
        app.exec();
    } catch (const std::exception& error) {
        ShowStandardException(error);
    }
    // The audio layer goes first: stopping a tone that still plays may post its completion,
    // and the window that receives it must still exist then.
    services.reset();
    Form2 = nullptr;
    Form1 = nullptr;
    return 0;
}

} // namespace vantor
