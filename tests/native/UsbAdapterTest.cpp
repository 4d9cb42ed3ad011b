// The simulator's USB adapter: what the receiver sends reaches the host in
// full packets at once, the rest at the free-running timer's next tick.
#include "sim/UsbAdapter.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

constexpr MonoTime kMicro = 1000;

// At atUs, either `bytes` from the receiver reach the chip, or (bytes 0) the
// driver sets the timer to timerUs.
struct Step {
    MonoTime atUs;
    std::size_t bytes;
    MonoTime timerUs;
};
// What the host got at one moment: when, and how many bytes.
struct Packet {
    MonoTime atUs;
    std::size_t bytes;
    bool operator==(const Packet& other) const {
        return atUs == other.atUs && bytes == other.bytes;
    }
};
std::ostream& operator<<(std::ostream& out, const Packet& packet) {
    return out << packet.bytes << " bytes at " << packet.atUs << " us";
}

struct AdapterCase {
    const char* name;
    MonoTime timerUs; // from 0
    std::vector<Step> steps;
    std::vector<Packet> packets;
};
void PrintTo(const AdapterCase& c, std::ostream* out) {
    *out << c.name;
}

// Serves every tick before each step and after the last one, as the
// simulator's waits do, and gives what the host got when.
std::vector<Packet> Play(const AdapterCase& c) {
    UsbAdapter adapter(c.timerUs * kMicro, 0);
    std::vector<Packet> got;
    std::vector<std::uint8_t> toHost;
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    const auto take = [&](MonoTime at) {
        for (const std::uint8_t byte : toHost)
            EXPECT_EQ(byte, expected++) << "bytes out of order at " << at / kMicro << " us";
        if (!toHost.empty())
            got.push_back({at / kMicro, toHost.size()});
        toHost.clear();
    };
    const auto serveTicksUntil = [&](MonoTime until) {
        while (adapter.DueAt() <= until) {
            const MonoTime due = adapter.DueAt();
            adapter.Tick(due, toHost);
            take(due);
        }
    };
    for (const Step& step : c.steps) {
        const MonoTime at = step.atUs * kMicro;
        serveTicksUntil(at - 1);
        if (step.bytes == 0) {
            adapter.SetTimer(step.timerUs * kMicro, at);
            continue;
        }
        std::vector<std::uint8_t> bytes(step.bytes);
        for (std::uint8_t& byte : bytes)
            byte = next++;
        adapter.Receive(bytes.data(), bytes.size(), at, toHost);
        take(at);
    }
    serveTicksUntil(kNever - 1);
    EXPECT_EQ(adapter.Held(), 0u);
    return got;
}

const AdapterCase kCases[] = {
    // A request waits for the next tick of a timer that started long before.
    {"request_waits_for_tick", 16000, {{5000, 12, 0}}, {{16000, 12}}},
    {"request_just_before_tick", 16000, {{15900, 12, 0}}, {{16000, 12}}},
    {"request_after_a_quiet_tick", 16000, {{16500, 12, 0}}, {{32000, 12}}},
    // The tick's packet restarts the timer: the next request counts from it.
    {"ticks_stay_on_the_grid",
     16000,
     {{2000, 12, 0}, {20000, 12, 0}, {47000, 12, 0}},
     {{16000, 12}, {32000, 12}, {48000, 12}}},
    // Bytes that come while others wait go with them.
    {"two_requests_one_packet", 16000, {{2000, 12, 0}, {10000, 12, 0}}, {{16000, 24}}},
    // A full packet goes at once and restarts the timer.
    {"full_packet_at_once", 16000, {{3000, 62, 0}}, {{3000, 62}}},
    {"full_packet_restarts_timer",
     16000,
     {{3000, 62, 0}, {10000, 12, 0}},
     {{3000, 62}, {19000, 12}}},
    // Four full packets at once (248 bytes), the rest at the tick.
    {"answer_larger_than_a_packet", 16000, {{3000, 263, 0}}, {{3000, 248}, {19000, 15}}},
    {"packet_filled_by_a_later_piece",
     16000,
     {{1000, 40, 0}, {9000, 40, 0}},
     {{9000, 62}, {25000, 18}}},
    // Low latency: the driver sets the timer to 1 ms, and it restarts then.
    {"low_latency_timer", 16000, {{5000, 0, 1000}, {5300, 12, 0}}, {{6000, 12}}},
    {"timer_set_while_bytes_wait", 16000, {{2000, 12, 0}, {4500, 0, 1000}}, {{5500, 12}}},
    {"timer_given_back", 1000, {{3200, 0, 16000}, {3300, 12, 0}}, {{19200, 12}}},
};

class UsbAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(UsbAdapterTest, PacketsReachTheHostWhenTheRuleSays) {
    EXPECT_EQ(Play(GetParam()), GetParam().packets);
}

INSTANTIATE_TEST_SUITE_P(Rule, UsbAdapterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tick served late sends at once and keeps the timer's grid.
TEST(UsbAdapterLateTick, SendsAtOnceAndKeepsTheGrid) {
    UsbAdapter adapter(16 * 1000 * kMicro, 0);
    std::vector<std::uint8_t> toHost;
    const std::uint8_t request[12] = {};
    adapter.Receive(request, sizeof request, 5000 * kMicro, toHost);
    EXPECT_TRUE(toHost.empty());
    adapter.Tick(15000 * kMicro, toHost); // early: nothing goes
    EXPECT_TRUE(toHost.empty());
    adapter.Tick(21000 * kMicro, toHost); // 5 ms late
    EXPECT_EQ(toHost.size(), 12u);
    EXPECT_EQ(adapter.DueAt(), kNever);
    toHost.clear();
    adapter.Receive(request, sizeof request, 22000 * kMicro, toHost);
    EXPECT_EQ(adapter.DueAt(), 32000 * kMicro);
}

} // namespace
