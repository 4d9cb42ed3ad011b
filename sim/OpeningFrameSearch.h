// How a receiver switched on afresh listens to a line that was in use: for
// the start of the loader's opening frame alone. Whatever the line still
// holds from before (answers a stalled receiver left unread, the tail of one
// the loader's close cut off mid-frame) belongs to the receiver before; a
// frame parser fed from the middle of it would take the opening frame for
// that frame's payload.
#pragma once

#include "protocol/LoaderFrame.h"

#include <cstddef>
#include <cstdint>

// The opening frame's payload as the receiver reads it; the six bytes after
// these are ignored.
constexpr std::uint8_t kOpeningPayloadStart[7] = {0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00};

class OpeningFrameSearch {
public:
    // The sync, the header (tag, CMD_START, L = 13) and the payload's start.
    static constexpr std::size_t kPrefixSize =
        sizeof kFrameSync + kFrameHeaderSize + sizeof kOpeningPayloadStart;

    // Consumes bytes from [p, end) up to the end of the next opening frame's
    // prefix. True when it was found: p then points just past it, and the
    // frame's rest follows on the line.
    bool Feed(const std::uint8_t*& p, const std::uint8_t* end);

    static const std::uint8_t* Prefix();
    // Bytes passed over since the last call.
    std::uint64_t TakeSkippedBytes();

private:
    std::uint8_t window_[kPrefixSize] = {}; // the last bytes seen, oldest first
    std::size_t held_ = 0;
    std::uint64_t skipped_ = 0;
};
