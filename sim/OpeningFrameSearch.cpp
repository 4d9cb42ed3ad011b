#include "OpeningFrameSearch.h"

#include <cstring>

namespace {

struct Prefix {
    std::uint8_t bytes[OpeningFrameSearch::kPrefixSize];
    Prefix() {
        std::uint8_t* p = bytes;
        std::memcpy(p, kFrameSync, sizeof kFrameSync);
        p += sizeof kFrameSync;
        *p++ = kOpeningTag;
        *p++ = CMD_START;
        *p++ = 13;
        std::memcpy(p, kOpeningPayloadStart, sizeof kOpeningPayloadStart);
    }
};

} // namespace

const std::uint8_t* OpeningFrameSearch::Prefix() {
    static const ::Prefix prefix;
    return prefix.bytes;
}

bool OpeningFrameSearch::Feed(const std::uint8_t*& p, const std::uint8_t* end) {
    // The prefix overlaps itself (0D 01 0D 01 0D), so a match is looked for
    // at every byte, not resumed after a mismatch.
    while (p < end) {
        if (held_ == kPrefixSize) {
            std::memmove(window_, window_ + 1, kPrefixSize - 1);
            --held_;
            ++skipped_;
        }
        window_[held_++] = *p++;
        if (held_ == kPrefixSize && std::memcmp(window_, Prefix(), kPrefixSize) == 0) {
            held_ = 0;
            return true;
        }
    }
    return false;
}

std::uint64_t OpeningFrameSearch::TakeSkippedBytes() {
    const std::uint64_t skipped = skipped_;
    skipped_ = 0;
    return skipped;
}
