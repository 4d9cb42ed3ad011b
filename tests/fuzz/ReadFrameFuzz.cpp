// Feeds arbitrary bytes, in chunks of a size the input chooses, through the
// receive ring into ReadFrame, and checks what a frame reader must never do:
// read or write out of bounds, hang, or return a frame whose sum is wrong.
#include "protocol/FrameReader.h"
#include "serial/ByteQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct FuzzLink : ILink {
    CByteQueue m_QueueRead;
    const std::uint8_t* next = nullptr;
    std::size_t left = 0;
    std::size_t chunk = 1;
    std::atomic<std::int32_t> loading{1};

    bool Feed() {
        if (left == 0)
            return false;
        const std::size_t n = left < chunk ? left : chunk;
        if (!StoreWholeChunk(m_QueueRead, next, static_cast<std::int32_t>(n)))
            std::abort(); // the reader drains faster than chunks of 64 arrive
        next += n;
        left -= n;
        return true;
    }
    // Waiting with nothing left to deliver: the transfer is stopped.
    void WaitForInput() override {
        if (!Feed())
            loading = 0;
    }
    std::int32_t Write(const void*, std::uint32_t n) override {
        return static_cast<std::int32_t>(n);
    }
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    void Wake() override {} // every wait returns at once: nothing to wake
    void Close() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static FuzzLink link;
    link.m_QueueRead.Clear();
    link.chunk = 1 + data[0] % 64;
    link.next = data + 1;
    link.left = size - 1;
    link.loading = 1;

    LoaderFrame frame;
    link.Feed();
    while (link.loading) {
        const std::int32_t before = link.m_QueueRead.GetCount();
        const int result = ReadFrame(frame, link, link.loading);
        if (result == FRAME_OK) {
            const int n = frame.Length() + kFrameHeaderSize;
            if (FrameChecksum(frame.data, n) != frame.data[n])
                std::abort();
        } else if (result != FRAME_NONE && result != FRAME_BAD_CHECKSUM) {
            std::abort();
        }
        if (before > 0 && link.m_QueueRead.GetCount() >= before && result == FRAME_NONE)
            std::abort(); // a call that found bytes must take some
        if (link.m_QueueRead.GetCount() == 0 && !link.Feed())
            break;
    }
    return 0;
}
