#include "FrameReader.h"

namespace {

// The next byte of a frame that has begun: waits for it while the load goes
// on. False once it is told to stop.
bool AwaitFrameByte(ILink& link, const std::atomic<std::int32_t>& bLoading, std::uint8_t* pByte) {
    CByteQueue& queue = link.ReceiveQueue();
    while (!queue.Get(pByte)) {
        if (!bLoading.load(std::memory_order_acquire))
            return false;
        link.WaitForInput();
    }
    return true;
}

bool ReadFrameBody(LoaderFrame& frame, ILink& link, const std::atomic<std::int32_t>& bLoading) {
    int stored = 0;
    // Tag, command, length, L payload bytes and the checksum.
    while (stored < 4 || stored < frame.Length() + 4) {
        if (!AwaitFrameByte(link, bLoading, &frame.data[stored]))
            return false;
        ++stored;
    }
    return true;
}

} // namespace

int ReadFrame(LoaderFrame& frame, ILink& link, const std::atomic<std::int32_t>& bLoading) {
    CByteQueue& queue = link.ReceiveQueue();
    const std::int32_t count = queue.GetCount();
    if (count <= 0)
        return FRAME_NONE;

    constexpr int kSyncSize = static_cast<int>(sizeof kFrameSync);
    int matched = 0;
    for (std::int32_t pass = 0; matched < kSyncSize; ++pass) {
        std::uint8_t byte;
        if (pass < count) {
            if (!queue.Get(&byte))
                continue;
        } else if (matched == 0 || !AwaitFrameByte(link, bLoading, &byte)) {
            return FRAME_NONE; // no sync begun, or the load stops
        }
        if (byte == kFrameSync[matched])
            ++matched;
    }
    if (!ReadFrameBody(frame, link, bLoading))
        return FRAME_NONE;
    const int n = frame.Length() + kFrameHeaderSize;
    return FrameChecksum(frame.data, n) == frame.data[n] ? FRAME_OK : FRAME_BAD_CHECKSUM;
}
