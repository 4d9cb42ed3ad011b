// The receive ring: capacity, order across the wrap, the whole-chunk rule,
// and one producer and one consumer thread at full speed.
#include "serial/ByteQueue.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Drives the receive ring through its limits on one thread, then shares one ring between two
// threads. Put and Get answer 1 when a byte moved and 0 when the ring was full or empty, and
// GetCount is read beside them. Where order matters the bytes are computed from their index, so a
// lost or repeated byte shows as a wrong value.
TEST(ByteQueue, EmptyGetLeavesTheCallersByteAlone) {
    CByteQueue queue;
    std::uint8_t byte = 0x5A;
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.Get(&byte), 0);
    EXPECT_EQ(byte, 0x5A);
}

TEST(ByteQueue, Holds8191BytesAndOneSlotFreesOnGet) {
    CByteQueue queue;
    for (int i = 0; i < 8191; ++i)
        ASSERT_EQ(queue.Put(static_cast<std::uint8_t>(i)), 1) << i;
    EXPECT_EQ(queue.Put(0xAA), 0);
    EXPECT_EQ(queue.GetCount(), 8191);
    std::uint8_t byte;
    ASSERT_EQ(queue.Get(&byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(queue.Put(0xAA), 1);
    EXPECT_EQ(queue.Put(0xAB), 0);
}

TEST(ByteQueue, KeepsOrderAndCountAcrossTheWrap) {
    CByteQueue queue;
    std::uint8_t byte;
    for (int i = 0; i < 8000; ++i) { // move both indices near the end of the storage
        queue.Put(0);
        queue.Get(&byte);
    }
    // Both indices stand at 8000 of 8192 here, so i = 0 to 191 fill the end of the storage and the
    // other 308 bytes start again at slot 0.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(queue.Put(static_cast<std::uint8_t>(i * 7)), 1);
    EXPECT_EQ(queue.GetCount(), 500); // write index now below read index
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(queue.Get(&byte), 1);
        ASSERT_EQ(byte, static_cast<std::uint8_t>(i * 7)) << i;
        ASSERT_EQ(queue.GetCount(), 499 - i);
    }
}

TEST(ByteQueue, ClearEmptiesAPartlyFilledRing) {
    CByteQueue queue;
    std::uint8_t byte;
    // Two of three rounds take a byte, which leaves 3000 queued after the write index has wrapped.
    for (int i = 0; i < 9000; ++i) {
        queue.Put(1);
        if (i % 3)
            queue.Get(&byte);
    }
    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.Get(&byte), 0);
    for (int i = 0; i < 8191; ++i) // the full capacity is there again
        ASSERT_EQ(queue.Put(2), 1);
}

TEST(ByteQueue, ChunkIsStoredWholeOrNotAtAll) {
    struct Case {
        int queued;
        int chunk;
        bool stored;
    };
    const Case cases[] = {
        {7000, 1500, false},                      // 8192 - 7000 = 1192 is not greater than 1500
        {6000, 1500, true},  {6692, 1500, false}, // 8192 - 6692 = 1500: equal is not enough
        {6691, 1500, true},                       // fills the ring to its 8191 bytes
        {0, 2048, true},
    };
    for (const Case& c : cases) {
        CByteQueue queue;
        for (int i = 0; i < c.queued; ++i)
            queue.Put(0);
        const std::vector<std::uint8_t> chunk(static_cast<std::size_t>(c.chunk), 0x33);
        EXPECT_EQ(StoreWholeChunk(queue, chunk.data(), c.chunk), c.stored) << c.queued;
        EXPECT_EQ(queue.GetCount(), c.stored ? c.queued + c.chunk : c.queued) << c.queued;
    }
}

TEST(ByteQueue, ProducerAndConsumerThreadsPassEveryByteInOrder) {
    constexpr int kBytes = 2'000'000;
    CByteQueue queue;
    std::thread producer([&] {
        for (int i = 0; i < kBytes;) {
            // A refused Put leaves i alone, so the same byte is offered again. The i >> 8 term
            // makes a slip of a whole ring visible: 8192 bytes on, the value is 32 higher.
            if (queue.Put(static_cast<std::uint8_t>(i * 31 + (i >> 8))))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int mismatches = 0;
    for (int i = 0; i < kBytes;) {
        std::uint8_t byte;
        if (!queue.Get(&byte)) {
            std::this_thread::yield();
            continue;
        }
        // Counted, not asserted: a return from here would destroy the producer's thread object
        // before its join and end the program.
        mismatches += byte != static_cast<std::uint8_t>(i * 31 + (i >> 8));
        ++i;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(queue.GetCount(), 0);
}

} // namespace
