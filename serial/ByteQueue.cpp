/*
 * A ring for one producer and one consumer without a lock: each side advances its own index and
 * reads the other's to learn what is free or filled.
 */
#include "ByteQueue.h"

#include <cstring>

CByteQueue::CByteQueue() {
    Clear();
}

void CByteQueue::Clear() {
    m_nReadIndex.store(0, std::memory_order_relaxed);
    m_nWriteIndex.store(0, std::memory_order_relaxed);
    std::memset(m_buffer, 0, sizeof m_buffer);
}

std::int32_t CByteQueue::GetCount() const {
    return Count(m_nWriteIndex.load(std::memory_order_acquire),
                 m_nReadIndex.load(std::memory_order_acquire));
}

std::int32_t CByteQueue::Put(std::uint8_t byte) {
    const std::int32_t write = m_nWriteIndex.load(std::memory_order_relaxed);
    // The acquire pairs with the release in Get: a slot counts as free only after its old byte was
    // copied out.
    if (Count(write, m_nReadIndex.load(std::memory_order_acquire)) == kCapacity)
        return 0;
    m_buffer[write] = byte;
    // The mask wraps because kSize is a power of two: 8191 + 1 gives 0.
    m_nWriteIndex.store((write + 1) & (kSize - 1), std::memory_order_release);
    return 1;
}

std::int32_t CByteQueue::Get(std::uint8_t* pByte) {
    const std::int32_t read = m_nReadIndex.load(std::memory_order_relaxed);
    if (Count(m_nWriteIndex.load(std::memory_order_acquire), read) == 0)
        return 0;
    *pByte = m_buffer[read];
    m_nReadIndex.store((read + 1) & (kSize - 1), std::memory_order_release);
    return 1;
}

bool StoreWholeChunk(CByteQueue& queue, const std::uint8_t* bytes, std::int32_t n) {
    // With 8000 queued, 191 bytes fit and 192 do not.
    if (CByteQueue::kSize - queue.GetCount() <= n)
        return false;
    for (std::int32_t i = 0; i < n; ++i)
        queue.Put(bytes[i]);
    return true;
}
