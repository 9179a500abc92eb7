// The yardstick for Vantor's start-up: a bare Qt main window with a menu bar and a few widgets,
// built with the same Qt and flags, that reads no device.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

// Builds the whole widget tree first, then shows the window and hands control to the event loop
// until the window closes. No signal is connected, so buttons, menu entries and the slider change
// nothing but their own state. The application object is declared before the window and so
// outlives it, as Qt requires of widgets.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Bare");
    QMenu* settings = window.menuBar()->addMenu("&Settings");
    settings->addAction("22.05kHz")->setCheckable(true);
    settings->addAction("44.10kHz")->setCheckable(true);
    window.menuBar()->addAction("&Capabilities");
    window.menuBar()->addAction("&About");

    auto* central = new QWidget;
    // Passing the parent installs the layout on it, so each widget added below becomes a child of
    // central; setCentralWidget then hands that tree to the window, which deletes it.
    auto* layout = new QVBoxLayout(central);
    auto* frequency = new QComboBox;
    frequency->setEditable(true);
    frequency->addItems({"100", "1000", "10000"});
    layout->addWidget(frequency);
    layout->addWidget(new QLineEdit("32000"));
    auto* channels = new QGroupBox("Channel");
    auto* channelLayout = new QVBoxLayout(channels);
    channelLayout->addWidget(new QRadioButton("Left"));
    channelLayout->addWidget(new QRadioButton("Right"));
    channelLayout->addWidget(new QRadioButton("Both"));
    layout->addWidget(channels);
    auto* volume = new QSlider(Qt::Horizontal);
    volume->setRange(0, 15);
    layout->addWidget(volume);
    for (const char* text : {"Start sound", "Stop sound", "Play sound"}) {
        layout->addWidget(new QPushButton(text));
    }
    layout->addWidget(new QComboBox);
    window.setCentralWidget(central);
    window.show();
    return app.exec();
}
