// Frames on the wire between the loader and the receiver:
//   4D 75 58 61 | tag | command | length L | L payload bytes | checksum
// The checksum is the plain 8-bit sum of tag, command, L and the payload.
// A LoaderFrame is one frame as held in memory, without its sync bytes.
#pragma once

#include "serial/Link.h"

#include <cstdint>

enum : std::uint8_t {
    CMD_START = 0x01,
    CMD_START_ACK = 0x02,
    CMD_BLOCK_REQUEST = 0x04,
    CMD_BLOCK_DATA = 0x05,
    CMD_COMPLETE = 0x06,
};

constexpr std::uint8_t kFrameSync[4] = {0x4D, 0x75, 0x58, 0x61};
constexpr int kFrameHeaderSize = 3;   // tag, command, length
constexpr int kLoaderFrameSize = 260; // largest frame without sync (259) plus one
constexpr std::uint8_t kOpeningTag = 0x0D;

struct LoaderFrame {
    std::uint8_t data[kLoaderFrameSize];

    std::uint8_t& Tag() { return data[0]; }
    std::uint8_t& Command() { return data[1]; }
    std::uint8_t& Length() { return data[2]; }
    std::uint8_t* Payload() { return data + kFrameHeaderSize; }
    std::uint8_t Tag() const { return data[0]; }
    std::uint8_t Command() const { return data[1]; }
    std::uint8_t Length() const { return data[2]; }
    const std::uint8_t* Payload() const { return data + kFrameHeaderSize; }
};

// Sum of n bytes modulo 256.
std::uint8_t FrameChecksum(const std::uint8_t* bytes, int n);

// The tool's opening CMD_START: tag 0x0D, L = 13, payload 01 0D 00 00 00 00 00
// followed by six bytes the receiver ignores (sent as zeros).
void BuildOpeningFrame(LoaderFrame& frame);

// Encodes one frame onto a byte sink with three writes: the sync, then tag,
// command, length and payload, then the checksum. The sink offers
// std::int32_t Write(const void*, std::uint32_t), the bytes it took. True
// when the frame went out whole. A write cut short ends the frame there: the
// rest of a frame whose start is missing is noise on the line.
template <class Sink> bool WriteFrame(Sink& sink, const LoaderFrame& frame) {
    const int n = frame.Length() + kFrameHeaderSize;
    const std::uint8_t checksum = FrameChecksum(frame.data, n);
    return sink.Write(kFrameSync, sizeof kFrameSync) == static_cast<int>(sizeof kFrameSync) &&
           sink.Write(frame.data, static_cast<std::uint32_t>(n)) == n &&
           sink.Write(&checksum, 1) == 1;
}

// Sends one frame on the line; true when it went out whole. A frame lost on
// the way shows as the receiver's silence.
inline bool SendFrame(ILink& link, const LoaderFrame& frame) {
    return WriteFrame(link, frame);
}
