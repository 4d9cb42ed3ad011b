// qpkload's command line: qpkload [--device PATH] [--speed BAUD] [--quiet] FILE
#pragma once

#include "serial/LineSpeeds.h"

#include <string>

struct QpkloadOptions {
    std::string device = "/dev/ttyUSB0";
    unsigned speed = kDefaultLineSpeed;
    std::string file;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Fills options from argv; on a mistake returns false with a one-line reason
// in error (the caller prints it with the usage and exits 2).
bool ParseOptions(int argc, const char* const argv[], QpkloadOptions& options, std::string& error);

// The usage text, for --help and after a mistake.
std::string UsageText();
