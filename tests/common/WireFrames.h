// Frames as raw wire bytes, built and split here with the plain rule
// (sync, tag, command, length, payload, 8-bit sum), independently of the
// encoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct WireFrame {
    std::uint8_t tag;
    std::uint8_t command;
    Bytes payload;
    bool operator==(const WireFrame& o) const {
        return tag == o.tag && command == o.command && payload == o.payload;
    }
};

inline Bytes Wire(std::uint8_t tag, std::uint8_t command, const Bytes& payload,
                  int checksumDelta = 0) {
    Bytes out = {0x4D, 0x75, 0x58, 0x61, tag, command, static_cast<std::uint8_t>(payload.size())};
    unsigned sum = tag + command + payload.size();
    for (std::uint8_t b : payload) {
        out.push_back(b);
        sum += b;
    }
    out.push_back(static_cast<std::uint8_t>(sum + static_cast<unsigned>(checksumDelta)));
    return out;
}

inline Bytes BlockRequest(std::uint8_t tag, std::uint8_t n, std::uint32_t offset) {
    return Wire(tag, 0x04,
                {n, std::uint8_t(offset >> 16), std::uint8_t(offset >> 8), std::uint8_t(offset)});
}

// Splits a stream that must consist of whole, well-formed frames only.
// Returns false (with a reason) at the first byte that breaks the rule.
inline bool SplitFrames(const Bytes& stream, std::vector<WireFrame>& frames, std::string& why) {
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 8 || stream[at] != 0x4D || stream[at + 1] != 0x75 ||
            stream[at + 2] != 0x58 || stream[at + 3] != 0x61) {
            why = "no sync at byte " + std::to_string(at);
            return false;
        }
        const std::size_t length = stream[at + 6];
        if (stream.size() - at < length + 8) {
            why = "frame cut short at byte " + std::to_string(at);
            return false;
        }
        unsigned sum = 0;
        for (std::size_t i = at + 4; i < at + 7 + length; ++i)
            sum += stream[i];
        if (static_cast<std::uint8_t>(sum) != stream[at + 7 + length]) {
            why = "bad checksum in frame at byte " + std::to_string(at);
            return false;
        }
        const std::uint8_t* payload = stream.data() + at + 7;
        frames.push_back({stream[at + 4], stream[at + 5], Bytes(payload, payload + length)});
        at += length + 8;
    }
    return true;
}
