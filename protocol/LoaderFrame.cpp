/*
 * Computes the frame checksum and fills in the opening frame, whose checksum is left to WriteFrame
 * at sending.
 */
#include "LoaderFrame.h"

#include <cstring>

// The sum wraps at 256: bytes 0xFF and 0x02 give 0x01.
std::uint8_t FrameChecksum(const std::uint8_t* bytes, int n) {
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

void BuildOpeningFrame(LoaderFrame& frame) {
    static const std::uint8_t payload[13] = {0x01, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    frame.Tag() = kOpeningTag;
    frame.Command() = CMD_START;
    frame.Length() = sizeof payload;
    std::memcpy(frame.Payload(), payload, sizeof payload);
}
