/*
 * Wraps QApplication::notify in a catch for std::exception; an exception of a type not derived
 * from it passes on to Qt's event loop.
 */
#include "application.h"

#include "exception_display.h"

#include <exception>

namespace vantor {

VantorApplication::VantorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VantorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowStandardException(error);
        return false;
    }
}

} // namespace vantor
