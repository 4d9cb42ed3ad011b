#include "ServedBytes.h"

#include <algorithm>
#include <iterator>

void CServedBytes::Add(std::int64_t offset, std::int64_t n) {
    if (n <= 0)
        return;
    const std::int64_t first = offset;
    const std::int64_t last = offset + n;
    std::int64_t start = first;
    std::int64_t end = last;
    std::lock_guard<std::mutex> hold(m_lock);
    // The first range that could touch [start, end): the one before start
    // when it reaches start, otherwise the first one from start on.
    auto it = m_ranges.upper_bound(start);
    if (it != m_ranges.begin() && std::prev(it)->second >= start)
        --it;
    std::int64_t covered = 0; // of [first, last), by the ranges merged into it
    while (it != m_ranges.end() && it->first <= end) {
        covered +=
            std::max<std::int64_t>(0, std::min(it->second, last) - std::max(it->first, first));
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(start, end);
    m_nDistinct.fetch_add(n - covered, std::memory_order_relaxed);
}
