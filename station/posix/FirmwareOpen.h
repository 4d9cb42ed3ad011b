// The firmware file, opened once for the whole run: the descriptor that was
// checked and measured is the one its bytes are read from, so a file renamed
// or replaced meanwhile cannot swap in other bytes behind the size we took.
#pragma once

#include "base/posix/Descriptor.h"

#include <cstdint>
#include <string>

struct OpenedFirmware {
    CFd fd;                // blocking, close-on-exec; none when refused
    std::int64_t size = 0; // as fstat gave it on fd
    std::string stamp;     // FileStamp's text for what fd is
    std::string problem;   // why it was refused, for "cannot open NAME: ..."
    explicit operator bool() const { return fd.IsValid(); }
};

// Only a regular file is a firmware image. Anything else is refused without
// waiting: a FIFO would hold open() until a writer comes, and a device node
// is never opened at all (opening a serial port raises its DTR line, which
// resets some receivers).
OpenedFirmware OpenFirmwareFile(const std::string& path);

// Which file path names now and how it is (device, inode, size, the times it
// was last written and changed), as a text; "" when there is none. Another
// text than the one taken at the open: the file was rewritten, replaced or
// removed.
std::string FileStamp(const std::string& path);
