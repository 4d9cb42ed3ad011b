// The firmware file, opened once for the whole run: the descriptor that was
// checked and measured is the one the transfer reads, so a file renamed or
// replaced meanwhile cannot swap in other bytes behind the size we took.
#pragma once

#include "protocol/FirmwareFile.h"
#include "serial/posix/Descriptor.h"

#include <cstdint>
#include <string>

struct OpenedFirmware {
    CFd fd;                // blocking, close-on-exec; none when refused
    std::int64_t size = 0; // as fstat gave it on fd
    std::string problem;   // why it was refused, for "cannot open NAME: ..."
    explicit operator bool() const { return fd.IsValid(); }
};

// Only a regular file is a firmware image. Anything else is refused without
// waiting: a FIFO would hold open() until a writer comes, and a device node
// is never opened at all (opening a serial port raises its DTR line, which
// resets some receivers).
OpenedFirmware OpenFirmwareFile(const std::string& path);

// The opened file as the transfer reads it, by offset on the descriptor that
// was checked; the descriptor is closed when it goes.
class CFirmwareDescriptor : public IFirmwareFile {
public:
    explicit CFirmwareDescriptor(CFd fd) : m_fd(std::move(fd)) {}
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override;

private:
    CFd m_fd;
};
