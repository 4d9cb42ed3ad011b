// Junk bytes sent ahead of frames for the "noise" fault. They never contain
// 0x61, the last sync byte, so they can never complete a sync sequence.
#pragma once

#include "SplitMix64.h"

#include <cstddef>
#include <cstdint>

class LineNoise {
public:
    static constexpr std::size_t kMaxBytes = 16;

    explicit LineNoise(std::uint64_t seed) : random_(MakeRandom(seed, RandomStream::Noise)) {}

    // Fills 1..kMaxBytes bytes into `out` and returns how many.
    std::size_t Make(std::uint8_t* out) {
        const std::size_t n = 1 + static_cast<std::size_t>(random_.Below(kMaxBytes));
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t byte = static_cast<std::uint8_t>(random_.Below(255));
            if (byte >= 0x61)
                ++byte; // 0..254 mapped onto 0..255 without 0x61
            out[i] = byte;
        }
        return n;
    }

    // Whether the noise goes out in its own write() rather than with the frame.
    bool SeparateWrite() { return random_.Below(2) == 0; }

private:
    SplitMix64 random_;
};
