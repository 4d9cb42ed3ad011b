// The share of the image the receiver has been given: each byte counted once,
// whatever the order and overlap of its blocks.
#include "station/ServedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(ServedBytes, CountsEachByteOnce) {
    struct Block {
        std::int64_t offset, n;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::int64_t distinct;
    };
    const std::vector<Block> oneBlockAgain(3000, Block{510, 255});
    const Case cases[] = {
        {"OneBlockAskedFor3000Times", oneBlockAgain, 255},
        {"InSequence", {{0, 255}, {255, 255}, {510, 100}}, 610},
        {"Backwards", {{510, 100}, {255, 255}, {0, 255}}, 610},
        {"Overlapping", {{0, 200}, {100, 200}, {250, 100}}, 350},
        {"Inside", {{0, 1000}, {10, 20}, {999, 1}, {0, 1000}}, 1000},
        {"BridgesTwoRanges", {{0, 100}, {200, 100}, {50, 200}}, 300},
        {"CoversSeveral", {{10, 5}, {30, 5}, {50, 5}, {0, 100}}, 100},
        {"TouchingEnds", {{100, 50}, {50, 50}, {150, 50}}, 150},
        {"Empty", {{0, 0}, {40, 0}, {40, -3}}, 0},
        {"PastFourGiB", {{5LL << 30, 255}, {(5LL << 30) + 100, 255}}, 355},
    };
    for (const Case& c : cases) {
        CServedBytes served;
        for (const Block& block : c.blocks)
            served.Add(block.offset, block.n);
        EXPECT_EQ(served.Count(), c.distinct) << c.name;
    }
}

// Random blocks over a small file, each step against a plain bitmap.
TEST(ServedBytes, AgreesWithABitmapAtEveryStep) {
    constexpr int kFile = 4096;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> offsetOf(0, kFile - 1);
    std::uniform_int_distribution<int> lengthOf(0, 255);
    for (int round = 0; round < 20; ++round) {
        CServedBytes served;
        std::vector<bool> bitmap(kFile + 256);
        std::int64_t set = 0;
        for (int i = 0; i < 200; ++i) {
            const int offset = offsetOf(random);
            const int n = lengthOf(random);
            served.Add(offset, n);
            for (int k = offset; k < offset + n; ++k) {
                set += bitmap[k] ? 0 : 1;
                bitmap[k] = true;
            }
            ASSERT_EQ(served.Count(), set) << "round " << round << ", block " << i;
        }
    }
}

} // namespace
