// A station's firmware file, opened the system's way (station/posix,
// station/win32) and read into memory once (ImageSnapshot.h).
#pragma once

#include "ImageSnapshot.h"

#include <string>

// The firmware file, opened once for the whole run and checked on what was
// opened (ImageOfFile). Only a regular file is an image: nothing else is
// opened, or waited for.
OpenedImage OpenImage(const std::string& path);
// What the file at path is now (which file, its size, when it was written or
// changed), as a text to compare with OpenedImage::stamp: a file rewritten,
// replaced or removed since gives another one. Where the open file cannot
// change while the run holds it (Windows), always the stamp it was opened with.
std::string ImageStamp(const std::string& path);
