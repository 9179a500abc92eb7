// The checks of the Windows test program: each printed as it is made, counted for the exit code.
#pragma once

#include <cstdio>
#include <string>

class Checks {
public:
    void check(bool passed, const std::string& what) {
        std::printf("%s: %s\n", passed ? "PASS" : "FAIL", what.c_str());
        std::fflush(stdout);
        failures_ += passed ? 0 : 1;
    }
    int exitCode() const {
        std::printf("%d failed\n", failures_);
        return failures_ == 0 ? 0 : 1;
    }

private:
    int failures_ = 0;
};
