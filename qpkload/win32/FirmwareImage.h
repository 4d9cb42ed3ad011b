// The firmware file on Windows, opened once for the whole run: the handle
// that was checked and measured is the one every transfer reads, and while
// it is open other programs may read the file but not write, rename or
// delete it (as the window keeps it), so the bytes served are those of the
// size taken.
#pragma once

#include "protocol/FirmwareFile.h"
#include "serial/win32/Handle.h"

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

// The opened file as the transfer reads it: each read names its offset, so
// the transfers of many lines read it at once through the one handle.
class CFirmwareHandle : public IFirmwareFile {
public:
    explicit CFirmwareHandle(CFileHandle file) : m_file(std::move(file)) {}
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override;

private:
    CFileHandle m_file;
};
