#include "BlockPlan.h"

#include "SplitMix64.h"

#include <algorithm>
#include <utility>

std::uint32_t BlockPlan::Length(std::uint32_t block) const {
    return std::min(blockSize, imageSize - Offset(block));
}

BlockPlan MakeBlockPlan(std::uint32_t imageSize, std::uint32_t blockSize, BlockOrder order,
                        std::uint64_t seed) {
    BlockPlan plan;
    plan.imageSize = imageSize;
    plan.blockSize = blockSize;
    const std::uint32_t count = plan.BlockCount();
    plan.order.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        plan.order[i] = i;
    if (order == BlockOrder::Random) {
        // Fisher-Yates with our own generator (std::shuffle differs between
        // standard libraries, and a seed must give the same order everywhere).
        SplitMix64 random = MakeRandom(seed, RandomStream::Order);
        for (std::uint32_t i = count; i > 1; --i) {
            const std::uint32_t j = static_cast<std::uint32_t>(random.Below(i));
            std::swap(plan.order[i - 1], plan.order[j]);
        }
    }
    return plan;
}
