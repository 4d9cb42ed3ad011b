// ReadFrame takes the next frame out of the link's receive queue.
//
// The sync search looks at most at the bytes that were queued when the call
// began. It matches the four sync bytes in order, and a byte that does not
// match is dropped without restarting the match, so "Mu", noise, "Xa" still
// counts as a sync. Once the sync is complete the body is read whole: bytes
// that arrive later are waited for, until the transfer is told to stop.
//
// Host: m_pLink (with m_QueueRead and WaitForInput) and m_bLoading (atomic).
#pragma once

#include "LoaderFrame.h"

#include <atomic>
#include <cstdint>

// Bound on one wait for more bytes; the link also wakes the reader at once
// when bytes are stored or the line is closed.
constexpr unsigned kInputWaitMs = 50;

enum : int { FRAME_OK = 0, FRAME_NONE = -1, FRAME_BAD_CHECKSUM = -2 };

template <class Host> bool ReadFrameBody(LoaderFrame& frame, Host& dlg) {
    auto& queue = dlg.m_pLink->m_QueueRead;
    int stored = 0;
    // Tag, command, length, L payload bytes and the checksum.
    while (stored < 4 || stored < frame.Length() + 4) {
        if (queue.Get(&frame.data[stored])) {
            ++stored;
            continue;
        }
        if (!dlg.m_bLoading.load(std::memory_order_acquire))
            return false;
        dlg.m_pLink->WaitForInput(kInputWaitMs);
    }
    return true;
}

template <class Host> int ReadFrame(LoaderFrame& frame, Host& dlg) {
    auto& queue = dlg.m_pLink->m_QueueRead;
    const std::int32_t count = queue.GetCount();
    if (count <= 0)
        return FRAME_NONE;

    int matched = 0;
    for (std::int32_t pass = 0; pass < count; ++pass) {
        std::uint8_t byte;
        if (!queue.Get(&byte) || byte != kFrameSync[matched])
            continue;
        if (++matched < static_cast<int>(sizeof kFrameSync))
            continue;
        if (!ReadFrameBody(frame, dlg))
            return FRAME_NONE;
        const int n = frame.Length() + kFrameHeaderSize;
        return FrameChecksum(frame.data, n) == frame.data[n] ? FRAME_OK : FRAME_BAD_CHECKSUM;
    }
    return FRAME_NONE;
}
