// The record of a pty's serial flags that the test bed's shim writes and the
// simulator's adapter follows: the last whole line is in force.
#include "sim/SerialFlagsRecord.h"

#include <gtest/gtest.h>
#include <linux/tty_flags.h>
#include <sys/sysmacros.h>

namespace {

struct RecordCase {
    const char* name;
    std::string text;
    std::uint32_t flags;
};
void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kSet = SerialFlagsLine(ASYNC_LOW_LATENCY);
const std::string kCleared = SerialFlagsLine(0);

const RecordCase kRecords[] = {
    {"none_yet", "", 0},
    {"set", kSet, ASYNC_LOW_LATENCY},
    {"set_then_given_back", kSet + kCleared, 0},
    {"given_back_then_set_again", kSet + kCleared + kSet, ASYNC_LOW_LATENCY},
    // A line still being written does not count yet.
    {"line_in_progress", kCleared + "flags=0x000020", 0},
    {"first_line_in_progress", "flags=0x000020", 0},
    {"other_flags_kept", SerialFlagsLine(ASYNC_LOW_LATENCY | ASYNC_SPD_HI),
     ASYNC_LOW_LATENCY | ASYNC_SPD_HI},
    {"not_a_record", "low_latency=1\n", 0},
};

class SerialFlagsRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SerialFlagsRecordTest, LastWholeLineIsInForce) {
    EXPECT_EQ(FlagsInForce(GetParam().text), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialFlagsRecordTest, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// A person reading the record sees the flag by name too.
TEST(SerialFlagsLine, NamesLowLatency) {
    EXPECT_EQ(kSet, "flags=0x00002000 low_latency=1\n");
    EXPECT_EQ(kCleared, "flags=0x00000000 low_latency=0\n");
}

// The shim and the simulator name a pty's record alike, by its number.
TEST(SerialFlagsRecordPath, NamedByThePtyNumber) {
    EXPECT_EQ(SerialFlagsRecordPath("/run/flags", makedev(136, 5)), "/run/flags/pts-5");
    EXPECT_EQ(SerialFlagsRecordPath("/run/flags", makedev(137, 2)), "/run/flags/pts-258");
}

} // namespace
