// Fixed 8192-byte receive ring between the serial watcher (the one producer)
// and the frame reader (the one consumer). One slot always stays free, so the
// usable capacity is 8191 bytes and equal indices mean empty.
//
// Each index has a single writer. The producer stores a byte before it
// publishes the advanced write index (release); the consumer reads that index
// with acquire before it reads the byte, and publishes its own index after the
// byte has been copied out. Clear must not run while either side is inside.
#pragma once

#include <atomic>
#include <cstdint>

class CByteQueue {
public:
    static constexpr std::int32_t kSize = 8192;
    static constexpr std::int32_t kCapacity = kSize - 1;

    CByteQueue();

    void Clear();
    std::int32_t GetCount() const;
    std::int32_t Put(std::uint8_t byte);   // 1 stored, 0 full
    std::int32_t Get(std::uint8_t* pByte); // 1 taken, 0 empty (the byte is left alone)

private:
    static std::int32_t Count(std::int32_t write, std::int32_t read) {
        return (write - read + kSize) % kSize;
    }

    std::uint8_t m_buffer[kSize];
    std::atomic<std::int32_t> m_nWriteIndex;
    std::atomic<std::int32_t> m_nReadIndex;
};

// The watcher stores a received chunk whole or not at all: only when
// 8192 - count > n. Returns false (and stores nothing) when it does not fit.
bool StoreWholeChunk(CByteQueue& queue, const std::uint8_t* bytes, std::int32_t n);
