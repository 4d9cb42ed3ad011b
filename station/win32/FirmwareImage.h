// The firmware file on Windows, opened once for the whole run: the handle
// that was checked and measured is the one the image is read through, and
// while it is open other programs may read the file but not write, rename
// or delete it (as the window keeps it).
#pragma once

#include "base/win32/Handle.h"

#include <cstdint>
#include <string>

struct OpenedFirmware {
    CFileHandle file;      // none when refused
    std::int64_t size = 0; // as GetFileSizeEx gave it on file
    std::string problem;   // why it was refused, for "cannot open NAME: ..."
    explicit operator bool() const { return file.IsValid(); }
};

// Only a regular file on a disk is a firmware image: a directory, a device
// (COM1, NUL, \\.\anything), a pipe or a console is refused without being
// waited for, and a device is not even opened (opening a serial port raises
// its DTR line, which resets some receivers). path is UTF-8.
OpenedFirmware OpenFirmwareFile(const std::string& path);
