// The program's texts are single-byte code page 1254 (Turkish); a Linux
// terminal or log expects UTF-8.
#pragma once

#include <string>

// Code page 1254 text (the program's texts) as UTF-8: the full upper half of
// the code page mapped (undefined bytes 0x81,0x8D,0x8E,0x8F,0x90,0x9D,0x9E as
// U+FFFD), ASCII as is. A null pointer gives an empty string.
std::string Cp1254ToUtf8(const char* text);

// A name from the user or the file system (a path, a device) as it may be
// shown on a terminal: a name can hold any byte but '/' and NUL, and ESC, a
// newline or a C1 control would move the cursor, recolour or rewrite what the
// user reads. Tab, newline and carriage return show as \t, \n, \r; the other
// C0 controls, DEL, the C1 controls (U+0080..U+009F as UTF-8) and bytes that
// are not UTF-8 (a lone 0x9B is CSI to some terminals) as \xNN, one per byte.
// Everything else, UTF-8 letters of any language included, stays as it is.
std::string ShownName(const std::string& name);
