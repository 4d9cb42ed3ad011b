// Noise that passes for a completion: random bytes laced with well-formed
// CMD_COMPLETE frames, sent in steady bursts while the receiver has not yet
// sent START. A loader that takes such a COMPLETE as the end of a transfer
// that never began gives up before the real one.
//
// No cut of the flood can make a frame of any other command: 0x61, the last
// sync byte, occurs only as that, and the command codes START .. BLOCK_DATA
// (0x01 .. 0x05) not at all, since neither the noise nor a COMPLETE's tag or
// checksum is ever one of them. So wherever a loader catches on (or drops
// bytes when its queue is full), the only command byte it can meet after a
// sync is 0x06 or noise that names no command of the protocol.
#pragma once

#include "MonoClock.h"
#include "SerialLine.h"
#include "SplitMix64.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CompletionFlood {
public:
    // One burst every few milliseconds, a few hundred bytes each.
    static constexpr MonoTime kInterval = 4 * kNanosPerMilli;

    explicit CompletionFlood(std::uint64_t seed);

    MonoTime NextBurstAt() const { return nextAt_; }

    // Sends the burst that is due: what fits into the line goes, the rest of
    // the noise is dropped, and a COMPLETE cut by a full line is finished
    // first in the next burst, so no frame goes out cut short.
    LineEvent Burst(SerialLine& line);

    // Ends the flood: sends what is left of a cut frame, waiting for room.
    LineEvent Finish(SerialLine& line);

    std::uint64_t Bursts() const { return bursts_; }
    std::uint64_t SentBytes() const { return sent_; }
    std::uint64_t DroppedBytes() const { return dropped_; }
    std::uint64_t Completes() const { return completes_; }

private:
    struct Span {
        std::size_t begin;
        std::size_t end;
    };

    std::uint8_t NoiseByte();
    std::uint8_t CompleteTag();
    void AppendNoise(std::size_t n);
    void AppendComplete();

    SplitMix64 random_;
    MonoTime nextAt_;
    std::vector<std::uint8_t> burst_;
    std::vector<Span> frames_;       // where in burst_ whole frames lie
    std::vector<std::uint8_t> owed_; // the unsent rest of a cut frame
    std::uint64_t bursts_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t completes_ = 0; // that went out whole
};
