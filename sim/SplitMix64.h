// Small seeded generator; its output is the same on every platform and standard
// library, so a seed always gives the same image, block order and noise.
#pragma once

#include <cstdint>

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound); rejects the few values that would bias the modulo.
    std::uint64_t Below(std::uint64_t bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        for (;;) {
            const std::uint64_t r = Next();
            if (r >= threshold)
                return r % bound;
        }
    }

private:
    std::uint64_t state_;
};

// Independent streams from one user seed, so that e.g. the block order does not
// depend on whether the image was generated in the same run.
enum class RandomStream : std::uint64_t {
    Image = 0x696D616765000000ULL,
    Order = 0x6F72646572000000ULL,
    Noise = 0x6E6F697365000000ULL,
    Split = 0x73706C6974000000ULL,
    Flood = 0x666C6F6F64000000ULL,
};

inline SplitMix64 MakeRandom(std::uint64_t seed, RandomStream stream) {
    SplitMix64 mixer(seed ^ static_cast<std::uint64_t>(stream));
    return SplitMix64(mixer.Next());
}
