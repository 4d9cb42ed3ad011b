// ReadFrame takes the next frame out of the link's receive queue.
//
// The sync search looks at the bytes that were queued when the call began. It
// matches the four sync bytes in order, and a byte that does not match is
// dropped without restarting the match, so "Mu", noise, "Xa" still counts as
// a sync. A line hands a frame over in pieces, split anywhere: when those
// bytes end inside a sync, the search goes on with the bytes that follow, so
// a frame whose sync is cut is not lost. Once the sync is complete the body is
// read whole. Bytes that arrive later are waited for, until the transfer is
// told to stop.
//
// Host: m_pLink (with m_QueueRead and WaitForInput) and m_bLoading (atomic).
// The wait has no time-out: whoever clears m_bLoading wakes the link's
// input signal afterwards (closing the line does).
#pragma once

#include "LoaderFrame.h"

#include <atomic>
#include <cstdint>

enum : int { FRAME_OK = 0, FRAME_NONE = -1, FRAME_BAD_CHECKSUM = -2 };

// The next byte of a frame that has begun: waits for it while the transfer
// goes on. False once the transfer is told to stop.
template <class Host> bool AwaitFrameByte(Host& dlg, std::uint8_t* pByte) {
    auto& queue = dlg.m_pLink->m_QueueRead;
    while (!queue.Get(pByte)) {
        if (!dlg.m_bLoading.load(std::memory_order_acquire))
            return false;
        dlg.m_pLink->WaitForInput();
    }
    return true;
}

template <class Host> bool ReadFrameBody(LoaderFrame& frame, Host& dlg) {
    int stored = 0;
    // Tag, command, length, L payload bytes and the checksum.
    while (stored < 4 || stored < frame.Length() + 4) {
        if (!AwaitFrameByte(dlg, &frame.data[stored]))
            return false;
        ++stored;
    }
    return true;
}

template <class Host> int ReadFrame(LoaderFrame& frame, Host& dlg) {
    auto& queue = dlg.m_pLink->m_QueueRead;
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
        } else if (matched == 0 || !AwaitFrameByte(dlg, &byte)) {
            return FRAME_NONE; // no sync begun, or the transfer stops
        }
        if (byte == kFrameSync[matched])
            ++matched;
    }
    if (!ReadFrameBody(frame, dlg))
        return FRAME_NONE;
    const int n = frame.Length() + kFrameHeaderSize;
    return FrameChecksum(frame.data, n) == frame.data[n] ? FRAME_OK : FRAME_BAD_CHECKSUM;
}
