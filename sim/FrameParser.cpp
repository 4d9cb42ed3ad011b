/*
 * Finds frames in a byte stream that arrives in pieces: sync bytes, header, payload if there is
 * one, checksum. The progress is kept in members between calls, so a frame may be split anywhere.
 * Feed returns true at each finished frame with p just past it, and calling again with the same p
 * goes on with the rest.
 */
#include "FrameParser.h"

#include <algorithm>
#include <cstring>

bool FrameParser::Feed(const std::uint8_t*& p, const std::uint8_t* end, MonoTime readAt,
                       ReceivedFrame& out) {
    while (p < end) {
        switch (stage_) {
        case Stage::Sync: {
            const std::uint8_t byte = *p++;
            if (byte == kFrameSync[syncMatched_]) {
                if (syncMatched_ == 0)
                    startedAt_ = readAt;
                if (++syncMatched_ == static_cast<int>(sizeof kFrameSync)) {
                    stage_ = Stage::Header;
                    filled_ = 0;
                }
                break;
            }
            // The sync bytes are all different, so a failed partial match can
            // only be the start of a new one if this byte is the first sync byte.
            stray_ += static_cast<std::uint64_t>(syncMatched_);
            if (byte == kFrameSync[0]) {
                syncMatched_ = 1;
                startedAt_ = readAt;
            } else {
                syncMatched_ = 0;
                ++stray_;
            }
            break;
        }
        case Stage::Header:
        case Stage::Payload: {
            // Both sizes count from the start of current_.data, so filled_ runs on from header to
            // payload; Length() is used only once the header is in.
            const int want =
                stage_ == Stage::Header ? kFrameHeaderSize : kFrameHeaderSize + current_.Length();
            const int take = static_cast<int>(std::min<std::ptrdiff_t>(want - filled_, end - p));
            std::memcpy(current_.data + filled_, p, static_cast<std::size_t>(take));
            p += take;
            filled_ += take;
            if (filled_ == want) {
                if (stage_ == Stage::Header && current_.Length() > 0)
                    stage_ = Stage::Payload;
                else
                    stage_ = Stage::Checksum;
            }
            break;
        }
        case Stage::Checksum: {
            const std::uint8_t checksum = *p++;
            out.frame = current_;
            // A frame with a wrong checksum is handed out too, so the caller must look at
            // checksumOk.
            out.checksumOk = FrameChecksum(current_.data, filled_) == checksum;
            out.firstByteAt = startedAt_;
            stage_ = Stage::Sync;
            syncMatched_ = 0;
            return true;
        }
        }
    }
    return false;
}

// Bytes of a sync match still in progress are not in the count yet.
std::uint64_t FrameParser::TakeStrayBytes() {
    const std::uint64_t stray = stray_;
    stray_ = 0;
    return stray;
}
