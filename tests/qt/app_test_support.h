// Shared pieces of the window tests: the application object as the program has it, and a
// watcher that answers message boxes so that no test waits on a person.
#pragma once

#include "application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <string>
#include <vector>

namespace vantor::test {

// What a message box showed, captured while it was open.
struct ShownBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    bool blocksOtherWindows = false; // it was the active modal widget while shown
};

// Watches for message boxes while it lives; records each one and presses its OK button.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start(5);
    }

    const std::vector<ShownBox>& boxes() const { return boxes_; }

private:
    void answer() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            boxes_.push_back(ShownBox{box->text(), box->windowTitle(), box->icon(),
                                      box->standardButtons(), box->windowModality(),
                                      QApplication::activeModalWidget() == box});
            box->button(QMessageBox::Ok)->click();
        }
    }

    QTimer timer_;
    std::vector<ShownBox> boxes_;
};

inline std::vector<std::string> Texts(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

} // namespace vantor::test

// Every window test runs under the program's own application object, titled as at start-up.
#define VANTOR_APP_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char* argv[]) {                                                             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {                                      \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        }                                                                                          \
        vantor::VantorApplication app(argc, argv);                                                 \
        QApplication::setApplicationName(QStringLiteral("Vantor"));                                \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
