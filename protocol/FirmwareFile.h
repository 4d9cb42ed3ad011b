// The firmware file as the transfer reads it: a block at a time, by offset,
// nothing cached. Each front end opens it its own way (the window by name,
// others kept from writing it; qpkload on the descriptor it checked) and
// hands it over through this interface.
#pragma once

#include <cstdint>

class IFirmwareFile {
public:
    virtual ~IFirmwareFile() = default;
    // Reads exactly n bytes from offset into buffer; false when the file
    // cannot give them all (it is shorter than it was, or a read failed).
    virtual bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) = 0;
};
