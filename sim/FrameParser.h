// Strict reader for the frames the loader sends back. Unlike the loader's own
// lenient scanner, the sync search restarts on any mismatch, and every byte
// that is not part of a frame is counted, so a sloppy sender is noticed.
#pragma once

#include "MonoClock.h"
#include "protocol/LoaderFrame.h"

#include <cstdint>

struct ReceivedFrame {
    LoaderFrame frame;
    bool checksumOk = false;
    MonoTime firstByteAt = 0; // when the read holding its first sync byte returned

    std::uint32_t WireSize() const { return frame.Length() + 8u; }
};

class FrameParser {
public:
    // Consumes bytes from [p, end) up to the end of the next frame. Returns true
    // with `out` filled when a frame completed; p then points just past it.
    // `readAt` is when these bytes were read.
    bool Feed(const std::uint8_t*& p, const std::uint8_t* end, MonoTime readAt, ReceivedFrame& out);

    // Some of a frame has come, its end not yet.
    bool InFrame() const { return stage_ != Stage::Sync || syncMatched_ > 0; }

    // Bytes dropped while looking for sync since the last call.
    std::uint64_t TakeStrayBytes();

private:
    enum class Stage { Sync, Header, Payload, Checksum };

    Stage stage_ = Stage::Sync;
    int syncMatched_ = 0;
    int filled_ = 0; // bytes of tag, command, length and payload collected
    LoaderFrame current_{};
    MonoTime startedAt_ = 0;
    std::uint64_t stray_ = 0;
};
