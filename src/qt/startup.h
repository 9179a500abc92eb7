// The start-up sequence and the message loop.
#pragma once

#include "mmsystem.h"

#include <QApplication>

#include <functional>
#include <memory>

namespace vantor {

using ServicesFactory = std::function<std::unique_ptr<AudioServices>()>;

// Sets the application title, makes the audio services, creates Form1 and Form2, shows the main
// window and runs the loop until it closes. An exception on the way is shown with the standard
// exception display. Always returns 0, the program's exit code.
int RunVantor(QApplication& app, const ServicesFactory& makeServices);

} // namespace vantor
