// How much of the file the receiver has been given: the distinct bytes of the
// blocks answered. A receiver asks again for a block it lost or got damaged,
// some ask for the same block over and over; counting every answer would show
// 100% long before the image is in. Ranges are merged as they come, so the
// common orders (in sequence, or at random over a fixed block size) cost a
// few map nodes, and any order at most one node per block.
// Add runs on the transfer thread, Count anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

class CServedBytes {
public:
    // The n bytes at offset went out; n <= 0 adds nothing.
    void Add(std::int64_t offset, std::int64_t n);
    std::int64_t Count() const { return m_nDistinct.load(std::memory_order_relaxed); }

private:
    std::mutex m_lock;
    std::map<std::int64_t, std::int64_t> m_ranges; // start -> end (exclusive), disjoint, apart
    std::atomic<std::int64_t> m_nDistinct{0};
};
