// Names in messages: a device or file name as the user may be shown it.
#pragma once

#include <string>

// A name from the user or the file system (a path, a device) as it may be
// shown on a terminal: a name can hold any byte but '/' and NUL, and ESC, a
// newline or a C1 control would move the cursor, recolour or rewrite what the
// user reads. Tab, newline and carriage return show as \t, \n, \r; the other
// C0 controls, DEL, the C1 controls (U+0080..U+009F as UTF-8) and bytes that
// are not UTF-8 (a lone 0x9B is CSI to some terminals) as \xNN, one per byte.
// Everything else, UTF-8 letters of any language included, stays as it is.
std::string ShownName(const std::string& name);
