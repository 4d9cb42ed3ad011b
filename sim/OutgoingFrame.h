// Frames the simulator sends, encoded into one buffer so each goes out in a
// single write().
#pragma once

#include "protocol/LoaderFrame.h"

#include <cstdint>

struct OutgoingFrame {
    std::uint8_t bytes[sizeof kFrameSync + kLoaderFrameSize];
    std::uint32_t size = 0;

    // Byte sink for WriteFrame(): takes all.
    std::int32_t Write(const void* data, std::uint32_t n);

    // Makes the loader see a checksum error.
    void CorruptChecksum() { bytes[size - 1] = static_cast<std::uint8_t>(bytes[size - 1] + 1); }
};

// A frame with no payload (START, COMPLETE, or any other code).
OutgoingFrame MakeEmptyFrame(std::uint8_t tag, std::uint8_t command);

// CMD_BLOCK_REQUEST, L = 4: length n, then the 24-bit offset.
OutgoingFrame MakeBlockRequest(std::uint8_t tag, std::uint8_t length, std::uint32_t offset);

// CMD_BLOCK_REQUEST cut down to L = 1 (length only, no offset).
OutgoingFrame MakeShortBlockRequest(std::uint8_t tag, std::uint8_t length);
