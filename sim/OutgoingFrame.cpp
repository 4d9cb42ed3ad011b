#include "OutgoingFrame.h"

#include <cstdlib>
#include <cstring>

std::int32_t OutgoingFrame::Write(const void* data, std::uint32_t n) {
    if (size + n > sizeof bytes)
        std::abort(); // a LoaderFrame can never encode to more than the buffer holds
    std::memcpy(bytes + size, data, n);
    size += n;
    return static_cast<std::int32_t>(n);
}

namespace {

OutgoingFrame Encode(const LoaderFrame& frame) {
    OutgoingFrame out;
    WriteFrame(out, frame);
    return out;
}

} // namespace

OutgoingFrame MakeEmptyFrame(std::uint8_t tag, std::uint8_t command) {
    LoaderFrame frame;
    frame.Tag() = tag;
    frame.Command() = command;
    frame.Length() = 0;
    return Encode(frame);
}

OutgoingFrame MakeBlockRequest(std::uint8_t tag, std::uint8_t length, std::uint32_t offset) {
    LoaderFrame frame;
    frame.Tag() = tag;
    frame.Command() = CMD_BLOCK_REQUEST;
    frame.Length() = 4;
    std::uint8_t* payload = frame.Payload();
    payload[0] = length;
    // The offset goes out high byte first: 0x012345 becomes 01 23 45. Bits above the low 24 are
    // dropped without an error.
    payload[1] = static_cast<std::uint8_t>(offset >> 16);
    payload[2] = static_cast<std::uint8_t>(offset >> 8);
    payload[3] = static_cast<std::uint8_t>(offset);
    return Encode(frame);
}

OutgoingFrame MakeShortBlockRequest(std::uint8_t tag, std::uint8_t length) {
    LoaderFrame frame;
    frame.Tag() = tag;
    frame.Command() = CMD_BLOCK_REQUEST;
    frame.Length() = 1;
    frame.Payload()[0] = length;
    return Encode(frame);
}
