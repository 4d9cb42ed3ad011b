// The live progress line as the view draws it on a terminal: back to the
// line's start, the line, then the rest of the row cleared.
#pragma once

#include "qpkload/ProgressView.h"

#include <cstdint>
#include <string>

constexpr const char kClear[] = "\x1b[K";

inline std::string Live(std::int64_t done, std::int64_t total, double elapsedSec,
                        int columns = 80) {
    return "\r" + FormatProgressLine(done, total, elapsedSec, columns) + kClear;
}
