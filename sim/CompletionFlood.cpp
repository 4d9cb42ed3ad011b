/*
 * Builds bursts of random bytes with COMPLETE frames among them and offers each burst to the line
 * in one TryWrite. Burst assembles the bytes in burst_ and notes in frames_ where the frames lie,
 * so that after a partial write it can tell whole frames from a cut one. The unsent rest of a cut
 * frame goes to owed_, which opens the next burst or is sent by Finish.
 */
#include "CompletionFlood.h"

#include "OutgoingFrame.h"

#include <algorithm>

namespace {

constexpr std::size_t kMinNoise = 192;
constexpr std::size_t kMaxNoise = 320;
constexpr std::uint32_t kMaxCompletes = 3;

// The bytes the flood must keep for its own frames.
bool Reserved(std::uint8_t byte) {
    return byte == kFrameSync[3] || (byte >= CMD_START && byte <= CMD_BLOCK_DATA);
}

} // namespace

CompletionFlood::CompletionFlood(std::uint64_t seed)
    : random_(MakeRandom(seed, RandomStream::Flood)), nextAt_(MonoNow()) {}

std::uint8_t CompletionFlood::NoiseByte() {
    for (;;) {
        const auto byte = static_cast<std::uint8_t>(random_.Next());
        if (!Reserved(byte))
            return byte;
    }
}

std::uint8_t CompletionFlood::CompleteTag() {
    for (;;) {
        const auto tag = static_cast<std::uint8_t>(random_.Next());
        // An empty frame's checksum is tag + command.
        if (!Reserved(tag) && !Reserved(static_cast<std::uint8_t>(tag + CMD_COMPLETE)))
            return tag;
    }
}

void CompletionFlood::AppendNoise(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        burst_.push_back(NoiseByte());
}

void CompletionFlood::AppendComplete() {
    const OutgoingFrame frame = MakeEmptyFrame(CompleteTag(), CMD_COMPLETE);
    // Noted before the insert, while the size of burst_ is still the offset of the frame's first
    // byte.
    frames_.push_back({burst_.size(), burst_.size() + frame.size});
    burst_.insert(burst_.end(), frame.bytes, frame.bytes + frame.size);
}

LineEvent CompletionFlood::Burst(SerialLine& line) {
    burst_.assign(owed_.begin(), owed_.end());
    frames_.clear();
    if (!owed_.empty())
        frames_.push_back({0, owed_.size()});
    owed_.clear();
    // The noise is cut into runs with a COMPLETE after every run but the last.
    const std::size_t noise =
        kMinNoise + static_cast<std::size_t>(random_.Below(kMaxNoise - kMinNoise + 1));
    const auto completes = 1 + static_cast<std::uint32_t>(random_.Below(kMaxCompletes));
    std::vector<std::size_t> cuts;
    for (std::uint32_t i = 0; i < completes; ++i)
        cuts.push_back(static_cast<std::size_t>(random_.Below(noise + 1)));
    // Sorted, so that cut - done cannot go below zero. Noise 200 with cuts 50, 50 and 180 gives
    // runs of 50, 0, 130 and 20; the equal cuts put two frames back to back.
    std::sort(cuts.begin(), cuts.end());
    std::size_t done = 0;
    for (const std::size_t cut : cuts) {
        AppendNoise(cut - done);
        AppendComplete();
        done = cut;
    }
    AppendNoise(noise - done);

    std::size_t written = 0;
    const LineEvent event = line.TryWrite(burst_.data(), burst_.size(), written);
    sent_ += written;
    for (const Span& frame : frames_) {
        if (frame.end <= written)
            ++completes_;
        else if (frame.begin < written)
            owed_.assign(burst_.begin() + static_cast<std::ptrdiff_t>(written),
                         burst_.begin() + static_cast<std::ptrdiff_t>(frame.end));
    }
    // Of 300 bytes with 104 written and a frame from 100 to 110, six are owed and 190 dropped,
    // frames not yet begun among them.
    dropped_ += burst_.size() - written - owed_.size();
    ++bursts_;
    // Steady rate; a burst that came late does not bring on a rush of others.
    nextAt_ += kInterval;
    const MonoTime now = MonoNow();
    // In milliseconds: a burst due at 100 and done at 103 is followed at 104; one done at 109, at
    // 113.
    if (nextAt_ < now)
        nextAt_ = now + kInterval;
    return event;
}

LineEvent CompletionFlood::Finish(SerialLine& line) {
    MonoTime sentAt = 0;
    const LineEvent event =
        owed_.empty() ? LineEvent::Done : line.Send(owed_.data(), owed_.size(), sentAt);
    if (event == LineEvent::Done && !owed_.empty()) {
        sent_ += owed_.size();
        ++completes_;
    }
    owed_.clear();
    nextAt_ = kNever;
    return event;
}
