// The application object: the event loop and the last line of defence for exceptions.
#pragma once

#include <QApplication>

namespace vantor {

class VantorApplication : public QApplication {
    Q_OBJECT
public:
    VantorApplication(int& argc, char** argv);

    // An exception that escapes the delivery of an event goes to the standard exception
    // display; the event counts as not handled and the loop goes on with the next one.
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vantor
