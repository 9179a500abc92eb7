#include "window_icon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>

namespace vantor {

namespace {

// Watches the window for its first paint, queues the lookup behind it, and goes.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget& window, const QString& name) : QObject(&window), name_(name) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued, so that the window's paint reaches the screen before the lookup.
            QMetaObject::invokeMethod(
                qApp, [name = name_] { QApplication::setWindowIcon(QIcon::fromTheme(name)); },
                Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QString name_;
};

} // namespace

void SetWindowIconAfterFirstPaint(QWidget& window, const QString& name) {
    new FirstPaintWatch(window, name);
}

} // namespace vantor
