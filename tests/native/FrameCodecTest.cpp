// Encoder golden frames and the scanner's cases, byte for byte.
#include "ScriptedLink.h"
#include "protocol/FrameReader.h"

#include <gtest/gtest.h>

namespace {

// Checks SendFrame against frames written out byte by byte, and ReadFrame against input that is
// queued at once or arrives in pieces. On the wire a frame is the sync 4D 75 58 61, then tag,
// command, length, payload and a checksum, the low eight bits of the sum from the tag on.
// ScriptedLink plays the line: it records writes, owns the receive queue and delivers a scripted
// chunk per wait. The loading flag, cleared when a script ends, is what stops a wait for bytes
// that will not come.
LoaderFrame MakeFrame(std::uint8_t tag, std::uint8_t command, const Bytes& payload) {
    LoaderFrame frame{};
    frame.Tag() = tag;
    frame.Command() = command;
    frame.Length() = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.Payload());
    return frame;
}

TEST(FrameEncoder, GoldenFramesInThreeWrites) {
    struct Case {
        const char* name;
        LoaderFrame frame;
        Bytes wire;
    };
    LoaderFrame opening{};
    // Its 13 payload bytes are 01 0D and eleven zeros, so the sum is 0D + 01 + 0D + 01 + 0D =
    // 0x29.
    BuildOpeningFrame(opening);
    const Case cases[] = {
        {"acknowledgement",
         MakeFrame(0x0D, CMD_START_ACK, {}),
         {0x4D, 0x75, 0x58, 0x61, 0x0D, 0x02, 0x00, 0x0F}},
        {"block data",
         MakeFrame(0x21, CMD_BLOCK_DATA, {0x10, 0x20, 0x30}),
         {0x4D, 0x75, 0x58, 0x61, 0x21, 0x05, 0x03, 0x10, 0x20, 0x30, 0x89}},
        {"opening", opening, {0x4D, 0x75, 0x58, 0x61, 0x0D, 0x01, 0x0D, 0x01, 0x0D, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29}},
    };
    for (const Case& c : cases) {
        ScriptedLink link;
        SendFrame(link, c.frame);
        EXPECT_EQ(link.Written(), c.wire) << c.name;
        // Fatal, because the lines below index the three writes.
        ASSERT_EQ(link.Writes().size(), 3u) << c.name;
        EXPECT_EQ(link.Writes()[0].size(), 4u) << c.name;
        // The middle write carries header and payload, that is all but the four sync bytes and the
        // checksum: 3, 6 and 16 bytes for the three cases.
        EXPECT_EQ(link.Writes()[1].size(), c.wire.size() - 5) << c.name;
        EXPECT_EQ(link.Writes()[2].size(), 1u) << c.name;
    }
}

TEST(FrameEncoder, IgnoresStaleChecksumPositionAndWrapsTheSum) {
    LoaderFrame frame = MakeFrame(0xFF, CMD_BLOCK_DATA, Bytes(255, 0xFF));
    // A full payload of 255 puts this byte right behind it. The sender has to work out the sum
    // itself: 65540 in all, so the last byte on the wire is 0x04 and not 0x77.
    frame.Payload()[255] = 0x77; // where a received checksum would stand
    ScriptedLink link;
    SendFrame(link, frame);
    const Bytes wire = link.Written();
    // 4 sync bytes, 3 of header, 255 of payload and 1 checksum.
    ASSERT_EQ(wire.size(), 263u);
    // (0xFF + 0x05 + 0xFF + 255 * 0xFF) mod 256
    EXPECT_EQ(wire.back(), static_cast<std::uint8_t>(0xFF + 0x05 + 0xFF + 255 * 0xFF));
}

struct ScanCase {
    const char* name;
    Bytes queued;             // in the queue when the call begins
    std::vector<Bytes> later; // delivered one chunk per wait
    int result;
    Bytes frame; // expected buffer start when result is 0
    // Shows that a call takes no byte beyond the frame it returns or rejects.
    int leftInQueue;
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of a dump of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, ReadsOneFrame) {
    const ScanCase& c = GetParam();
    ScriptedLink link;
    std::atomic<std::int32_t> loading{1};
    link.Deliver(c.queued);
    link.Script({c.later.begin(), c.later.end()});
    // The two stop cases rest on this: with no chunk left the flag drops to 0, and ReadFrame gives
    // up its wait with FRAME_NONE. It has to be set before the call, which does its waiting
    // inside.
    link.OnScriptEnd([&] { loading = 0; });

    LoaderFrame frame;
    // A fill that differs from the expected bytes, so that a match below can only come from what
    // ReadFrame wrote.
    std::fill(std::begin(frame.data), std::end(frame.data), 0xEE);
    EXPECT_EQ(ReadFrame(frame, link, loading), c.result);
    if (c.result == FRAME_OK) {
        // The comparison starts at the tag, since the sync is not stored, and ends with the
        // checksum, which is.
        EXPECT_EQ(Bytes(frame.data, frame.data + c.frame.size()), c.frame);
    }
    EXPECT_EQ(link.m_QueueRead.GetCount(), c.leftInQueue);
}

const Bytes kAck = {0x4D, 0x75, 0x58, 0x61, 0x0D, 0x02, 0x00, 0x0F};

// The first part is taken by value, so appending to it leaves kAck as it was for the other cases.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Noise between sync bytes does not restart the search: 4D 00 75 58 61 still counts as a sync. A
// sync inside a payload is plain data; there the sum is 0x185, sent as 85. In the last case the
// body is 10 37 4D and 75 is read as the checksum, while the sum gives BD; two bytes of kAck are
// used up, so 6 stay queued. The names become parts of test names and must be unique, in letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scanner, ScanTest,
    ::testing::Values(ScanCase{"empty", {}, {}, FRAME_NONE, {}, 0},
                      ScanCase{"exact", kAck, {}, FRAME_OK, {0x0D, 0x02, 0x00, 0x0F}, 0},
                      ScanCase{"noise_between_sync_bytes",
                               {0x00, 0xFF, 0x4D, 0x00, 0x75, 0x58, 0x61, 0x0D, 0x02, 0x00, 0x0F},
                               {},
                               FRAME_OK,
                               {0x0D, 0x02, 0x00, 0x0F},
                               0},
                      // A line splits frames anywhere, the sync included.
                      ScanCase{"sync_cut_after_two_bytes",
                               {0x4D, 0x75},
                               {{0x58, 0x61, 0x0D, 0x02, 0x00, 0x0F}},
                               FRAME_OK,
                               {0x0D, 0x02, 0x00, 0x0F},
                               0},
                      ScanCase{"noise_then_sync_in_pieces",
                               {0x00, 0x4D},
                               {{0x75}, {0x58}, {0x61, 0x0D, 0x02}, {0x00, 0x0F}},
                               FRAME_OK,
                               {0x0D, 0x02, 0x00, 0x0F},
                               0},
                      ScanCase{"stop_while_waiting_for_sync", {0x4D, 0x75}, {}, FRAME_NONE, {}, 0},
                      ScanCase{"rest_of_frame_is_waited_for",
                               {0x4D, 0x75, 0x58, 0x61, 0x0D},
                               {{0x02}, {0x00, 0x0F}},
                               FRAME_OK,
                               {0x0D, 0x02, 0x00, 0x0F},
                               0},
                      ScanCase{"payload_arrives_later",
                               {0x4D, 0x75, 0x58, 0x61, 0x21, 0x05, 0x03, 0x10},
                               {{0x20, 0x30, 0x89, 0x4D}},
                               FRAME_OK,
                               {0x21, 0x05, 0x03, 0x10, 0x20, 0x30, 0x89},
                               1},
                      ScanCase{"stop_while_waiting_for_body",
                               {0x4D, 0x75, 0x58, 0x61, 0x0D, 0x02},
                               {},
                               FRAME_NONE,
                               {},
                               0},
                      ScanCase{"checksum_off_by_one",
                               {0x4D, 0x75, 0x58, 0x61, 0x0D, 0x02, 0x00, 0x10},
                               {},
                               FRAME_BAD_CHECKSUM,
                               {},
                               0},
                      ScanCase{"two_frames_back_to_back",
                               Concat(kAck, Wire(0x21, 0x05, {1, 2})),
                               {},
                               FRAME_OK,
                               {0x0D, 0x02, 0x00, 0x0F},
                               10},
                      ScanCase{"sync_inside_payload",
                               Wire(0x01, 0x05, {0x4D, 0x75, 0x58, 0x61}),
                               {},
                               FRAME_OK,
                               {0x01, 0x05, 0x04, 0x4D, 0x75, 0x58, 0x61, 0x85},
                               0},
                      // Claims three payload bytes but carries one: the body runs into the
                      // next frame's sync and the checksum rejects it.
                      ScanCase{"length_longer_than_sent",
                               Concat({0x4D, 0x75, 0x58, 0x61, 0x21, 0x05, 0x03, 0x10, 0x37}, kAck),
                               {},
                               FRAME_BAD_CHECKSUM,
                               {},
                               6}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(Scanner, EmptyQueueTakesNothingAndDoesNotWait) {
    ScriptedLink link;
    std::atomic<std::int32_t> loading{1};
    LoaderFrame frame;
    // The flag stays 1 throughout, so FRAME_NONE comes from the empty queue and not from a stop.
    EXPECT_EQ(ReadFrame(frame, link, loading), FRAME_NONE);
    EXPECT_EQ(link.Waits(), 0);
}

TEST(Scanner, NoiseWithoutASyncIsTakenWithoutWaiting) {
    ScriptedLink link;
    std::atomic<std::int32_t> loading{1};
    LoaderFrame frame;
    // 58 and 61 belong to the sync, but with no 4D before them they start nothing. A queue ending
    // in a begun sync, such as 4D 75, would be waited on instead.
    link.Deliver({0x00, 0x58, 0x61, 0xFF});
    EXPECT_EQ(ReadFrame(frame, link, loading), FRAME_NONE);
    EXPECT_EQ(link.m_QueueRead.GetCount(), 0);
    EXPECT_EQ(link.Waits(), 0);
}

TEST(Scanner, SecondFrameStaysWholeForTheNextCall) {
    ScriptedLink link;
    std::atomic<std::int32_t> loading{1};
    link.Deliver(Concat(kAck, Wire(0x21, 0x05, {0x10, 0x20, 0x30})));
    LoaderFrame frame;
    ASSERT_EQ(ReadFrame(frame, link, loading), FRAME_OK);
    // The same buffer is used again: the second frame overwrites the first from its start.
    ASSERT_EQ(ReadFrame(frame, link, loading), FRAME_OK);
    EXPECT_EQ(Bytes(frame.data, frame.data + 7), (Bytes{0x21, 0x05, 0x03, 0x10, 0x20, 0x30, 0x89}));
}

TEST(Scanner, LongestFrameFills259BytesAndItsSumWraps) {
    Bytes payload(255);
    for (std::size_t i = 0; i < 255; ++i)
        payload[i] = static_cast<std::uint8_t>(200 + i);
    const Bytes wire = Wire(0xAB, 0x05, payload);
    ScriptedLink link;
    std::atomic<std::int32_t> loading{1};
    link.Deliver(wire);
    LoaderFrame frame;
    std::fill(std::begin(frame.data), std::end(frame.data), 0xEE);
    ASSERT_EQ(ReadFrame(frame, link, loading), FRAME_OK);
    EXPECT_EQ(Bytes(frame.data, frame.data + 259), Bytes(wire.begin() + 4, wire.end()));
    EXPECT_EQ(frame.data[259], 0xEE); // nothing written past the frame
}

} // namespace
