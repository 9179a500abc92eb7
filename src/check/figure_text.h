// A figure in a verdict's words, written with a printf pattern that takes one double.
#pragma once

#include <cstdio>
#include <string>

namespace vantor::check {

inline std::string FigureText(const char* pattern, double value) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace vantor::check
