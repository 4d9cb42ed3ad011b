// ReadFrame takes the next frame out of the link's receive queue.
//
// The sync search looks at the bytes that were queued when the call began. It
// matches the four sync bytes in order, and a byte that does not match is
// dropped without restarting the match, so "Mu", noise, "Xa" still counts as
// a sync. A line hands a frame over in pieces, split anywhere: when those
// bytes end inside a sync, the search goes on with the bytes that follow, so
// a frame whose sync is cut is not lost. Once the sync is complete the body is
// read whole. Bytes that arrive later are waited for, without a time-out,
// until bLoading is cleared: whoever clears it closes the line afterwards,
// which wakes the wait.
#pragma once

#include "LoaderFrame.h"

#include <atomic>
#include <cstdint>

enum : int { FRAME_OK = 0, FRAME_NONE = -1, FRAME_BAD_CHECKSUM = -2 };

int ReadFrame(LoaderFrame& frame, ILink& link, const std::atomic<std::int32_t>& bLoading);
