// A --device glob expanded by the C library's glob(3), within bounds. Without
// them one pattern can read half the file system: /*/*/*/... walks every
// folder to that depth, and through links that lead back up (/proc/*/root,
// /dev/fd) it never runs out, holding every name it passed in memory. Past a
// bound nothing is matched and the reason is given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct GlobBounds {
    // Levels of the path that hold a pattern: every name udev gives a serial
    // line lies at most three folders below /dev (/dev/serial/by-id/NAME), so
    // four reach any of them from anywhere in /dev.
    std::size_t patternLevels = 4;
    // Folder entries read in all: /dev of a machine with a thousand adapters
    // holds a few thousand, and its subfolders as many again.
    std::size_t entriesRead = 65536;
    // Names matched: twice the 512 lines one station is measured to serve
    // (docs/benchmarks.md).
    std::size_t matches = 1024;
};

// The names pattern matches, sorted (none: an empty list). False with a
// one-line reason when it reaches a bound.
bool BoundedGlob(const std::string& pattern, std::vector<std::string>& matched, std::string& error,
                 const GlobBounds& bounds = GlobBounds());
