// The program's texts are single-byte code page 1254 (Turkish); a Linux
// terminal or log expects UTF-8. Names are shown as serial/posix/ShownName.h
// says.
#pragma once

#include "base/ShownName.h"

#include <string>

// Code page 1254 text (the program's texts) as UTF-8: the full upper half of
// the code page mapped (undefined bytes 0x81,0x8D,0x8E,0x8F,0x90,0x9D,0x9E as
// U+FFFD), ASCII as is. A null pointer gives an empty string.
std::string Cp1254ToUtf8(const char* text);

// A line about one device of many: "DEVICE: LINE", or LINE as it is when it
// begins with the device's name already (the line's own reasons name their
// path), so that the name is said once.
std::string DeviceLine(const std::string& shownDevice, const std::string& line);
