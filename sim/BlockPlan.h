// How the image is cut into blocks and in which order they are requested.
#pragma once

#include "SimOptions.h"

#include <cstdint>
#include <vector>

struct BlockPlan {
    std::uint32_t imageSize = 0;
    std::uint32_t blockSize = 1;
    std::vector<std::uint32_t> order; // block numbers, one per request

    std::uint32_t BlockCount() const { return (imageSize + blockSize - 1) / blockSize; }
    std::uint32_t Offset(std::uint32_t block) const { return block * blockSize; }
    std::uint32_t Length(std::uint32_t block) const;
};

BlockPlan MakeBlockPlan(std::uint32_t imageSize, std::uint32_t blockSize, BlockOrder order,
                        std::uint64_t seed);
