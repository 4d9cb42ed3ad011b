// The bytes the serial test peer sends: byte i of the stream depends on i
// alone, so the receiving side can check order and content without a copy.
#pragma once

#include <cstdint>

inline std::uint8_t PeerPatternByte(std::uint32_t i) {
    std::uint32_t x = i * 2654435761u;
    x ^= x >> 15;
    return static_cast<std::uint8_t>(x >> 7);
}
