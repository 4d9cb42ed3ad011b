// The transfer core against the receiver simulator over a real pseudo-terminal,
// with a reader thread feeding the receive ring as the port's watcher does.
#include "PathFile.h"
#include "RecordedEvents.h"
#include "SimProcess.h"
#include "TempPath.h"
#include "base/posix/Descriptor.h"
#include "protocol/Transfer.h"
#include "serial/posix/SerialDevice.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Timer 1 of the dialog, sped up: the simulator's answer time-out (200 ms)
// stays well inside four ticks, its silence does not.
constexpr auto kWatchdogTick = std::chrono::milliseconds(250);
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

class SilenceWatchdog {
public:
    explicit SilenceWatchdog(CTransfer& transfer)
        : m_thread([this, &transfer] { Run(transfer); }) {}
    ~SilenceWatchdog() {
        m_bDone = true;
        m_thread.join();
    }

private:
    void Run(CTransfer& transfer) {
        // A transfer whose receiver never started waits without a limit; a
        // test must not.
        const auto giveUpAt = std::chrono::steady_clock::now() + kGiveUpAfter;
        while (!m_bDone) {
            std::this_thread::sleep_for(kWatchdogTick);
            transfer.TickWatchdog();
            if (std::chrono::steady_clock::now() > giveUpAt)
                transfer.End(LoadOutcome::Stopped);
        }
    }
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

// A loader slow to answer the receiver's START (a busy machine): its first
// answer leaves after the simulator's answer time-out, so the receiver has
// sent START again and gets two answers.
class SlowStartAnswerLink : public ILink {
public:
    explicit SlowStartAnswerLink(ILink& line) : m_line(line) {}
    std::int32_t Write(const void* data, std::uint32_t length) override {
        // A frame goes in three writes (WriteFrame): the opening frame's,
        // then the answer to START's.
        if (++m_writes == 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return m_line.Write(data, length);
    }
    CByteQueue& ReceiveQueue() override { return m_line.ReceiveQueue(); }
    void WaitForInput() override { m_line.WaitForInput(); }
    void Wake() override { m_line.Wake(); }
    void Close() override { m_line.Close(); }

private:
    ILink& m_line;
    int m_writes = 0; // the transfer thread's alone
};

struct SimCase {
    const char* name;
    int imageSize;
    int block;
    const char* fault;
    int simExit; // 0: the whole image arrived byte-exact
    const char* lastText;
    std::vector<std::string> line = {}; // how the line behaves
    bool slowStartAnswer = false;
};
void PrintTo(const SimCase& c, std::ostream* os) {
    *os << c.name;
}

class SimTransferTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimTransferTest, EndsAsTheReceiverLeadsIt) {
    const SimCase& c = GetParam();
    const ScopedTempFile file(TempPath(std::string(c.name) + ".qpk"));
    const std::string& image = file.Path();
    ASSERT_TRUE(WriteRandomImage(image, c.imageSize, 7));

    SimProcess sim;
    std::vector<std::string> args = {RECEIVER_SIM_PATH,
                                     "--image",
                                     image,
                                     "--block",
                                     std::to_string(c.block),
                                     "--order",
                                     "random",
                                     "--seed",
                                     "3",
                                     "--fault",
                                     c.fault,
                                     "--answer-timeout-ms",
                                     "200",
                                     "--hold-ms",
                                     "3000",
                                     "--max-ms",
                                     "60000"};
    args.insert(args.end(), c.line.begin(), c.line.end());
    ASSERT_TRUE(sim.Start(args));
    CSerialDevice link;
    ASSERT_FALSE(link.Open(sim.SlavePath(), 115200)) << "the line did not open";
    SlowStartAnswerLink slowLink(link);
    ILink& served = c.slowStartAnswer ? static_cast<ILink&>(slowLink) : link;
    RecordedEvents events;
    CTransfer transfer(events);
    transfer.m_nFileSize = c.imageSize;
    {
        ASSERT_TRUE(transfer.Start(served, OpenByPath(image)));
        SilenceWatchdog watchdog(transfer);
        transfer.Join();
    }
    link.Close();

    EXPECT_EQ(sim.Wait(20000), c.simExit) << sim.Summary();
    EXPECT_EQ(events.LastShownText(), c.lastText) << sim.Summary();
    EXPECT_EQ(events.Progress().back(), 0);
    EXPECT_EQ(link.DroppedChunks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, SimTransferTest,
    ::testing::Values(
        SimCase{"one_mebibyte_random_order", 1 << 20, 255, "none", 0,
                TextOf(TextId::TransferSucceeded)},
        SimCase{"one_byte_blocks", 4096, 1, "none", 0, TextOf(TextId::TransferSucceeded)},
        SimCase{"blocks_of_128", 100000, 128, "none", 0, TextOf(TextId::TransferSucceeded)},
        SimCase{"noise_between_frames", 200000, 255, "noise", 0, TextOf(TextId::TransferSucceeded)},
        SimCase{"corrupted_checksum", 50000, 255, "bad-checksum", 0,
                TextOf(TextId::TransferSucceeded)},
        SimCase{"code_without_meaning", 50000, 255, "unknown-code", 0,
                TextOf(TextId::TransferSucceeded)},
        SimCase{"length_byte_below_four", 50000, 255, "short-length", 0,
                TextOf(TextId::TransferSucceeded)},
        SimCase{"request_past_the_end", 50000, 255, "past-end", 1, TextOf(TextId::FileSizeOver)},
        SimCase{"silence", 50000, 255, "silence", 1, TextOf(TextId::ExternalError)},
        // A lost request is not asked for again (no resends), as with a
        // receiver that waits for its answer; only a lost one waits 3 s.
        SimCase{"frames_in_random_pieces",
                30000,
                255,
                "none",
                0,
                TextOf(TextId::TransferSucceeded),
                {"--split", "random", "--split-gap-ms", "15", "--retries", "0",
                 "--answer-timeout-ms", "3000"}},
        SimCase{"frames_byte_by_byte",
                20000,
                64,
                "noise",
                0,
                TextOf(TextId::TransferSucceeded),
                {"--split", "bytes", "--retries", "0", "--answer-timeout-ms", "3000"}},
        SimCase{"port_left_cooked",
                50000,
                255,
                "none",
                0,
                TextOf(TextId::TransferSucceeded),
                {"--port", "cooked", "--retries", "0", "--answer-timeout-ms", "3000"}},
        SimCase{"line_hung_up", 50000, 255, "hang-up", 1, TextOf(TextId::ExternalError)},
        // START sent again after 200 ms: both sends are answered, and the
        // second answer arrives while the first block is asked for.
        SimCase{"start_answered_late",
                50000,
                255,
                "none",
                0,
                TextOf(TextId::TransferSucceeded),
                {},
                true}),
    [](const ::testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

double ReapedChildrenCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A station's port serves receiver after receiver: the loader closes it at
// the end of each load and opens it again for the next, and the simulator
// plays the receivers in turn.
TEST(SimTransfer, ReceiversOneAfterTheOtherOnOnePort) {
    constexpr int kImageSize = 40000;
    const ScopedTempFile file(TempPath("units.qpk"));
    const std::string& image = file.Path();
    ASSERT_TRUE(WriteRandomImage(image, kImageSize, 5));
    // How each load finds the port: closed for a while before it or not, and
    // whether a descriptor of the test's bridges the changeover, so that the
    // master sees no close at all, as when the loader is back before the
    // simulator looks.
    struct Load {
        int closedMs;
        bool bridged;
    };
    const Load loads[] = {{0, false}, {0, false}, {0, true}, {1000, false}};
    const double cpuBefore = ReapedChildrenCpuSeconds();
    SimProcess sim;
    ASSERT_TRUE(
        sim.Start({RECEIVER_SIM_PATH, "--image", image, "--units", std::to_string(std::size(loads)),
                   "--order", "random", "--answer-timeout-ms", "200", "--hold-ms", "3000",
                   "--max-ms", "60000"}));
    CFd bridge;
    for (std::size_t i = 0; i < std::size(loads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(loads[i].closedMs));
        CSerialDevice link;
        ASSERT_FALSE(link.Open(sim.SlavePath(), 115200)) << "the line did not open";
        // The link holds the port now: the bridge goes without a last close.
        bridge.Reset();
        if (i + 1 < std::size(loads) && loads[i + 1].bridged) {
            bridge.Reset(::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_TRUE(bridge.IsValid());
        }
        RecordedEvents events;
        CTransfer transfer(events);
        transfer.m_nFileSize = kImageSize;
        {
            ASSERT_TRUE(transfer.Start(link, OpenByPath(image)));
            SilenceWatchdog watchdog(transfer);
            transfer.Join();
        }
        link.Close();
        EXPECT_EQ(events.LastShownText(), TextOf(TextId::TransferSucceeded)) << "load " << i;
    }

    EXPECT_EQ(sim.Wait(20000), 0) << sim.Summary();
    EXPECT_EQ(sim.Figure("bytes"), std::size(loads) * 1.0 * kImageSize) << sim.Summary();
    EXPECT_EQ(sim.Figure("failures"), 0) << sim.Summary();
    // Hearing the port's hang-up over and over for the closed second would
    // take about all of it.
    EXPECT_LT(ReapedChildrenCpuSeconds() - cpuBefore, 0.4);
}

double ProcessCpuSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(SimTransfer, WaitingForASilentReceiverCostsNoCpu) {
    const ScopedTempFile file(TempPath("idle.qpk"));
    const std::string& image = file.Path();
    ASSERT_TRUE(WriteRandomImage(image, 1000, 1));
    SimProcess sim; // told to wait long before it switches the receiver on
    ASSERT_TRUE(sim.Start(
        {RECEIVER_SIM_PATH, "--image", image, "--start-delay-ms", "60000", "--hold-ms", "100"}));
    CSerialDevice link;
    ASSERT_FALSE(link.Open(sim.SlavePath(), 115200)) << "the line did not open";
    RecordedEvents events;
    CTransfer transfer(events);
    transfer.m_nFileSize = 1000;
    ASSERT_TRUE(transfer.Start(link, OpenByPath(image)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The transfer thread and the device's reader, all of this process.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double used = ProcessCpuSeconds() - before;
    transfer.End(LoadOutcome::Stopped);
    transfer.Join();
    // A polling loop would burn the whole second; waiting costs a few wake-ups.
    EXPECT_GE(used, 0.0);
    EXPECT_LT(used, 0.05);
}

} // namespace
