// Outcomes of one transfer against a scripted receiver: what goes out on the
// line, what the status line shows at the end, how the transfer is ended.
#include "protocol/Transfer.h"
#include "NoRoomForThreads.h"
#include "PathFile.h"
#include "RecordedEvents.h"
#include "ScriptedLink.h"
#include "TempPath.h"
#include "WireFrames.h"
#include "serial/InputSignal.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>

namespace {

std::uint8_t FileByte(int i) {
    return static_cast<std::uint8_t>(i * 7 + 3 + (i >> 8));
}

Bytes FileBytes(int offset, int n) {
    Bytes out;
    for (int i = offset; i < offset + n; ++i)
        out.push_back(FileByte(i));
    return out;
}

// size -1 makes no file at all.
struct Firmware : ScopedTempFile {
    Firmware(const std::string& name, int size) : ScopedTempFile(TempPath(name)) {
        if (size >= 0) {
            const Bytes bytes = FileBytes(0, size);
            std::ofstream(Path(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), size);
        }
    }
};

// One load of the file at path on a scripted line, run to its end. The file
// size is the one taken when the file was chosen.
struct Load {
    ScriptedLink link;
    RecordedEvents events;
    CTransfer transfer{events};

    void Run(const std::string& path, std::int64_t fileSize) {
        transfer.m_nFileSize = fileSize;
        ASSERT_TRUE(transfer.Start(link, OpenByPath(path)));
        transfer.Join();
    }
    // The receiver went quiet: the load is told to stop (no end of its own).
    void StopWhenTheScriptEnds() {
        link.OnScriptEnd([this] { transfer.m_bLoading = 0; });
    }
};

std::vector<WireFrame> SentFrames(const ScriptedLink& link) {
    std::vector<WireFrame> frames;
    std::string why;
    EXPECT_TRUE(SplitFrames(link.Written(), frames, why)) << why;
    return frames;
}

const WireFrame kOpening{0x0D, 0x01, {0x01, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
WireFrame Ack(std::uint8_t tag) {
    return {tag, 0x02, {}};
}
WireFrame Data(std::uint8_t tag, int offset, int n) {
    return {tag, 0x05, FileBytes(offset, n)};
}
Bytes Start(std::uint8_t tag) {
    return Wire(tag, 0x01, {});
}
Bytes Complete() {
    return Wire(0x99, 0x06, {});
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct TransferCase {
    const char* name;
    int diskSize;          // -1: no file at all
    std::int64_t fileSize; // the size taken when the file was chosen
    std::vector<Bytes> receiver;
    std::vector<WireFrame> answers;    // after the opening frame
    std::string lastText;              // shown for the short while at the end
    std::vector<LoadOutcome> finishes; // FinishLoad calls and how each ended
    int watchdog;                      // m_nWatchdog at the end of the thread
};
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTest, Outcome) {
    const TransferCase& c = GetParam();
    Load load;
    Firmware file(c.name, c.diskSize);
    load.link.Script({c.receiver.begin(), c.receiver.end()});
    load.StopWhenTheScriptEnds();

    load.Run(file.Path(), c.fileSize);

    std::vector<WireFrame> expected = c.answers;
    expected.insert(expected.begin(), kOpening);
    EXPECT_EQ(SentFrames(load.link), expected);
    ASSERT_FALSE(load.events.Shown().empty());
    EXPECT_EQ(load.events.Shown().back(), (ShownStatus{c.lastText, 3}));
    EXPECT_EQ(load.events.Finishes(), c.finishes);
    EXPECT_EQ(load.events.Progress().back(), 0);
    EXPECT_EQ(load.transfer.m_nWatchdog.load(), c.watchdog);
    EXPECT_EQ(load.transfer.m_nFileSize.load(), 0);
    EXPECT_EQ(load.events.ThreadEnds(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, TransferTest,
    ::testing::Values(
        TransferCase{"complete",
                     1000,
                     1000,
                     {Start(0x33), Complete()},
                     {Ack(0x33)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"request_before_start_goes_unanswered",
                     1000,
                     1000,
                     {BlockRequest(1, 16, 0)},
                     {},
                     TextOf(TextId::TransferStarted),
                     {},
                     0},
        TransferCase{"block_served_from_its_offset",
                     1000,
                     1000,
                     {Start(0x10), BlockRequest(0x40, 16, 256), Complete()},
                     {Ack(0x10), Data(0x40, 256, 16)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"block_to_end_of_file_served_one_past_refused",
                     1000,
                     1000,
                     {Start(1), BlockRequest(2, 8, 992), BlockRequest(3, 9, 992)},
                     {Ack(1), Data(2, 992, 8)},
                     TextOf(TextId::FileSizeOver),
                     {LoadOutcome::PastEnd},
                     -1},
        TransferCase{"code_without_meaning_pauses_serving_until_start",
                     1000,
                     1000,
                     {Start(1), BlockRequest(2, 4, 0), Wire(3, 0x03, {}), BlockRequest(4, 4, 4),
                      Start(5), BlockRequest(6, 4, 8), Complete()},
                     {Ack(1), Data(2, 0, 4), Ack(5), Data(6, 8, 4)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"zero_byte_block",
                     1000,
                     1000,
                     {Start(1), BlockRequest(2, 0, 500), Complete()},
                     {Ack(1), {2, 0x05, {}}},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"file_shorter_on_disk",
                     600,
                     1000,
                     {Start(1), BlockRequest(2, 8, 592), BlockRequest(3, 16, 592)},
                     {Ack(1), Data(2, 592, 8)},
                     TextOf(TextId::ReadingFailed),
                     {LoadOutcome::ReadFailed},
                     -1},
        TransferCase{"bad_checksum_ignored",
                     1000,
                     1000,
                     {Start(1), Wire(2, 0x04, {16, 0, 0, 0}, 1), Complete()},
                     {Ack(1)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"bad_checksum_leaves_watchdog_alone",
                     1000,
                     1000,
                     {Wire(1, 0x01, {}, 1), Wire(2, 0x04, {16, 0, 0, 0}, 1)},
                     {},
                     "",
                     {},
                     -1},
        TransferCase{"second_start_acknowledged_with_its_tag",
                     1000,
                     1000,
                     {Start(0x10), Start(0x20), Complete()},
                     {Ack(0x10), Ack(0x20)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        // A request that carries fewer than four payload bytes reads the
        // missing ones as zero, never what the frame before it left behind.
        TransferCase{"short_request_reads_missing_bytes_as_zero",
                     1000,
                     1000,
                     {Start(1), BlockRequest(2, 16, 0x0102), Wire(3, 0x04, {8}), Wire(4, 0x04, {}),
                      Wire(5, 0x04, {4, 0, 1}), Complete()},
                     {Ack(1), Data(2, 0x0102, 16), Data(3, 0, 8), Data(4, 0, 0), Data(5, 256, 4)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"empty_file",
                     0,
                     0,
                     {Start(1), BlockRequest(2, 0, 0), Complete()},
                     {Ack(1), Data(2, 0, 0)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"frames_arriving_in_one_chunk",
                     1000,
                     1000,
                     {Join({Start(7), BlockRequest(8, 255, 745), Complete()})},
                     {Ack(7), Data(8, 745, 255)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        // Noise passes the checksum now and then: a completion counts only
        // once the receiver's start has been acknowledged in this load.
        TransferCase{"completion_before_start_ignored",
                     1000,
                     1000,
                     {Complete(), Join({Wire(1, 0x03, {}), Complete()}), Start(2),
                      BlockRequest(3, 16, 0), Complete()},
                     {Ack(2), Data(3, 0, 16)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"completion_after_code_without_meaning_counts",
                     1000,
                     1000,
                     {Start(1), Wire(2, 0x03, {}), Complete()},
                     {Ack(1)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        // The size as the file system gives it: 4 GiB + 1 KiB is not 1 KiB,
        // and 3 GiB is not negative.
        TransferCase{"size_past_4_gib",
                     3000,
                     (std::int64_t{4} << 30) + 1024,
                     {Start(1), BlockRequest(2, 16, 2048), Complete()},
                     {Ack(1), Data(2, 2048, 16)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"size_of_3_gib",
                     3000,
                     std::int64_t{3} << 30,
                     {Start(1), BlockRequest(2, 16, 0), Complete()},
                     {Ack(1), Data(2, 0, 16)},
                     TextOf(TextId::TransferSucceeded),
                     {LoadOutcome::Completed},
                     -1},
        TransferCase{"last_offset_byte_counts",
                     70000,
                     70000,
                     {Start(1), BlockRequest(2, 255, 0x010203), BlockRequest(3, 1, 0x011170)},
                     {Ack(1), Data(2, 0x010203, 255)},
                     TextOf(TextId::FileSizeOver),
                     {LoadOutcome::PastEnd},
                     -1}),
    [](const ::testing::TestParamInfo<TransferCase>& info) {
        return std::string(info.param.name);
    });

TEST(Transfer, ProgressIsTheShareBeforeTheBlock) {
    Load load;
    Firmware file("progress", 1000);
    load.link.Script({Start(1), BlockRequest(2, 16, 256), BlockRequest(3, 255, 745), Complete()});
    load.Run(file.Path(), 1000);
    EXPECT_EQ(load.events.Progress(), (std::vector<int>{25, 74, 100, 0, 0}));
    using Served = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(load.events.Served(), (Served{{256, 16}, {745, 255}}));
}

// A front end that shows a text of its own over the load's as the first
// block goes out.
class ReplacingFrontEnd : public RecordedEvents {
public:
    explicit ReplacingFrontEnd(bool replaces) : m_bReplaces(replaces) {}
    void OnBlockServed(std::int32_t offset, std::int32_t length) override {
        RecordedEvents::OnBlockServed(offset, length);
        if (m_bReplaces && !m_bReplaced) {
            m_bReplaced = true;
            m_pTransfer->StatusLineReplaced();
        }
    }
    void Host(CTransfer& transfer) { m_pTransfer = &transfer; }

private:
    const bool m_bReplaces;
    CTransfer* m_pTransfer = nullptr;
    bool m_bReplaced = false; // on the transfer thread
};

// The start shows the started text, and it stands: the requests show it
// again only after something else replaced it.
TEST(Transfer, StartAndRequestsShowTheStartedTextUntilReplaced) {
    const ShownStatus started{TextOf(TextId::TransferStarted), -1};
    const ShownStatus succeeded{TextOf(TextId::TransferSucceeded), 3};
    for (const bool replaced : {false, true}) {
        ScriptedLink link;
        ReplacingFrontEnd events(replaced);
        CTransfer transfer{events};
        events.Host(transfer);
        Firmware file("started_text", 1000);
        link.Script({Start(1), BlockRequest(2, 16, 0), BlockRequest(3, 16, 16), Complete()});
        transfer.m_nFileSize = 1000;
        ASSERT_TRUE(transfer.Start(link, OpenByPath(file.Path())));
        transfer.Join();
        const std::vector<ShownStatus> expected =
            replaced ? std::vector<ShownStatus>{started, started, succeeded}
                     : std::vector<ShownStatus>{started, succeeded};
        EXPECT_EQ(events.Shown(), expected) << "replaced " << replaced;
    }
}

// The receiver's start is an event of its own, once a load: on its first
// CMD_START or CMD_BLOCK_REQUEST, before the started text.
struct ReceiverStartCase {
    const char* name;
    std::vector<Bytes> receiver;
    std::vector<std::size_t> starts; // for each start, the statuses shown before it
};
void PrintTo(const ReceiverStartCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiverStartTest : public ::testing::TestWithParam<ReceiverStartCase> {};

TEST_P(ReceiverStartTest, ComesOnceOnTheFirstFrameThatAsks) {
    const ReceiverStartCase& c = GetParam();
    Load load;
    Firmware file(c.name, 1000);
    load.link.Script({c.receiver.begin(), c.receiver.end()});
    load.StopWhenTheScriptEnds();
    load.Run(file.Path(), 1000);
    EXPECT_EQ(load.events.ReceiverStarts(), c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverStartTest,
    ::testing::Values(ReceiverStartCase{"start_then_requests_and_a_second_start",
                                        {Start(1), BlockRequest(2, 16, 0), Start(3),
                                         BlockRequest(4, 16, 16), Complete()},
                                        {0}},
                      ReceiverStartCase{"request_without_start",
                                        {BlockRequest(1, 16, 0), BlockRequest(2, 16, 16)},
                                        {0}},
                      ReceiverStartCase{"start_again_after_code_without_meaning",
                                        {Start(1), Wire(2, 0x03, {}), Start(3), Complete()},
                                        {0}},
                      ReceiverStartCase{"never_heard", {{}, {}}, {}},
                      ReceiverStartCase{"noise_and_a_completion_only",
                                        {Wire(1, 0x01, {}, 1), Wire(2, 0x04, {16, 0, 0, 0}, 1),
                                         Complete(), Wire(3, 0x03, {})},
                                        {}}),
    [](const ::testing::TestParamInfo<ReceiverStartCase>& info) { return info.param.name; });

// Every load starts anew: the next one hears its receiver start and shows the
// started text again.
TEST(Transfer, EachLoadHearsItsReceiverStart) {
    Load load;
    Firmware file("two_loads", 1000);
    for (int i = 0; i < 2; ++i) {
        load.link.Script({Start(1), BlockRequest(2, 16, 0), Complete()});
        load.Run(file.Path(), 1000);
    }
    EXPECT_EQ(load.events.ReceiverStarts(), (std::vector<std::size_t>{0, 2}));
    const ShownStatus started{TextOf(TextId::TransferStarted), -1};
    const ShownStatus succeeded{TextOf(TextId::TransferSucceeded), 3};
    EXPECT_EQ(load.events.Shown(),
              (std::vector<ShownStatus>{started, succeeded, started, succeeded}));
}

TEST(Transfer, UnopenableFileSendsNothingAndEndsTheTransfer) {
    Load load;
    Firmware file("missing", -1);
    load.Run(file.Path(), 1000);
    EXPECT_TRUE(load.link.Written().empty());
    EXPECT_EQ(load.events.Shown(), (std::vector<ShownStatus>{{TextOf(TextId::FileOpenError), 3}}));
    EXPECT_EQ(load.events.Finishes(), (std::vector<LoadOutcome>{LoadOutcome::FileUnreadable}));
    EXPECT_EQ(load.transfer.m_nFileSize.load(), 0);
}

TEST(Transfer, AlreadyStoppedSendsOnlyTheOpeningFrame) {
    Load load;
    Firmware file("stopped", 1000);
    load.link.Deliver(Start(1));
    // Told to stop before its first look at the flag.
    const FirmwareOpener open = OpenByPath(file.Path());
    load.transfer.m_nFileSize = 1000;
    ASSERT_TRUE(load.transfer.Start(load.link, [&] {
        load.transfer.m_bLoading = 0;
        return open();
    }));
    load.transfer.Join();
    EXPECT_EQ(SentFrames(load.link), (std::vector<WireFrame>{kOpening}));
    EXPECT_EQ(load.events.Shown(), (std::vector<ShownStatus>{{"", 3}}));
    EXPECT_EQ(load.events.Progress(), (std::vector<int>{0}));
    EXPECT_TRUE(load.events.Finishes().empty());
}

// A front end in auto mode ends the program when the thread reports its end.
TEST(Transfer, TheThreadReportsItsEndAfterEveryEnd) {
    for (int diskSize : {1000, -1}) {
        Load load;
        Firmware file("auto", diskSize);
        load.link.Script({Start(1), Complete()});
        load.Run(file.Path(), 1000);
        EXPECT_EQ(load.events.ThreadEnds(), 1) << diskSize;
    }
}

TEST(Transfer, WaitsForInputInsteadOfPolling) {
    // With nothing arriving, every pass sleeps in the link's wait: three
    // waits with no data, then the stop, make exactly four waits.
    Load load;
    Firmware file("idle", 1000);
    load.link.Script({{}, {}, {}});
    load.StopWhenTheScriptEnds();
    load.Run(file.Path(), 1000);
    EXPECT_EQ(load.link.Waits(), 4);
}

// A receiver still switched off holds its handshake line, and the opening
// frame's write times out with the frame not, or not wholly, on the line.
// It has not been sent: it goes again at each watchdog tick until it has
// gone out whole once, and never after that, nor once the receiver started.
struct HeldOpeningCase {
    const char* name;
    std::deque<std::uint32_t> takes; // what the line takes of each write, then all
    std::vector<Bytes> receiver;
    Bytes wire; // all that reached the line
};
void PrintTo(const HeldOpeningCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldOpeningTest : public ::testing::TestWithParam<HeldOpeningCase> {};

TEST_P(HeldOpeningTest, GoesOutWholeOnceAtATick) {
    const HeldOpeningCase& c = GetParam();
    Load load;
    Firmware file(c.name, 100);
    load.link.TakeOnly(c.takes);
    load.link.Script({c.receiver.begin(), c.receiver.end()});
    // Every wait with nothing to deliver is a tick: three, then a stop.
    int ticks = 0;
    load.link.OnScriptEnd([&] {
        if (++ticks <= 3)
            EXPECT_FALSE(load.transfer.TickWatchdog()) << ticks;
        else
            load.transfer.m_bLoading = 0;
    });
    load.Run(file.Path(), 100);
    EXPECT_EQ(load.link.Written(), c.wire);
}

const Bytes kOpeningWire = Wire(kOpening.tag, kOpening.command, kOpening.payload);

INSTANTIATE_TEST_SUITE_P(
    Line, HeldOpeningTest,
    ::testing::Values(
        HeldOpeningCase{"taken_at_once", {}, {}, kOpeningWire},
        // Held through the first try and the first tick: the second sends it.
        HeldOpeningCase{"held_until_the_second_tick", {0, 0}, {}, kOpeningWire},
        // What went out of a frame cut short is no frame: it goes again whole.
        HeldOpeningCase{"cut_in_its_sync", {2, 0}, {}, Join({{0x4D, 0x75}, kOpeningWire})},
        HeldOpeningCase{
            "cut_in_its_body",
            {4, 5},
            {},
            Join({Bytes(kOpeningWire.begin(), kOpeningWire.begin() + 9), kOpeningWire})},
        // A receiver that starts has had what it needed of it.
        HeldOpeningCase{"receiver_started_meanwhile", {0}, {Start(0x21)}, Wire(0x21, 0x02, {})}),
    [](const ::testing::TestParamInfo<HeldOpeningCase>& info) { return info.param.name; });

// A line on which the receiver says nothing more than what was delivered:
// a wait for input lasts until the line is closed, and a close wakes it
// exactly once, so a reader that uses that wake-up and waits again stays.
class QuietLink : public ILink {
public:
    void Deliver(const Bytes& bytes) {
        StoreWholeChunk(m_QueueRead, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    std::int32_t Write(const void*, std::uint32_t n) override {
        return static_cast<std::int32_t>(n);
    }
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    void WaitForInput() override {
        m_nWaits.fetch_add(1);
        m_signal.Wait();
    }
    void Wake() override { m_signal.Notify(); }
    void Close() override { m_signal.Notify(); }
    int Waits() const { return m_nWaits.load(); }

private:
    CByteQueue m_QueueRead;
    CInputSignal m_signal;
    std::atomic<int> m_nWaits{0};
};

struct QuietLoad {
    QuietLink link;
    RecordedEvents events;
    CTransfer transfer{events};
    Firmware file{"quiet", 100};

    explicit QuietLoad(const Bytes& receiver = {}) {
        link.Deliver(receiver);
        transfer.m_nFileSize = 100;
        EXPECT_TRUE(transfer.Start(link, OpenByPath(file.Path())));
    }

    // The thread has taken what was delivered and sleeps in its wait.
    bool WaitsForInput() {
        for (int i = 0; i < 500 && link.Waits() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return link.Waits() > 0;
    }

    // True when the transfer thread ended within a few seconds of its load's
    // end. Otherwise it is woken until it does, so that the test fails
    // instead of hanging.
    bool EndsSoon() {
        auto joined = std::async(std::launch::async, [this] { transfer.Join(); });
        if (joined.wait_for(std::chrono::seconds(3)) == std::future_status::ready)
            return true;
        while (joined.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            link.Close();
        return false;
    }
};

TEST(Watchdog, TheFourthTickWithoutARequestEndsTheLoad) {
    QuietLoad load;
    load.transfer.m_nWatchdog = 0; // as a request sets it
    for (int tick = 1; tick <= 3; ++tick)
        EXPECT_FALSE(load.transfer.TickWatchdog()) << tick;
    EXPECT_TRUE(load.transfer.TickWatchdog());
    load.transfer.Join();
    EXPECT_EQ(load.events.Finishes(), (std::vector<LoadOutcome>{LoadOutcome::ReceiverSilent}));
    EXPECT_EQ(load.transfer.m_nWatchdog.load(), -1);
    EXPECT_EQ(load.events.Shown().back(), (ShownStatus{TextOf(TextId::ExternalError), 3}));
}

// Before the receiver's first frame the wait has no limit.
TEST(Watchdog, DisarmedUntilTheReceiverStarts) {
    QuietLoad load;
    for (int tick = 1; tick <= 10; ++tick)
        EXPECT_FALSE(load.transfer.TickWatchdog()) << tick;
    EXPECT_EQ(load.transfer.m_nWatchdog.load(), -1);
    EXPECT_TRUE(load.transfer.End(LoadOutcome::Stopped));
    load.transfer.Join();
    EXPECT_EQ(load.events.Finishes(), (std::vector<LoadOutcome>{LoadOutcome::Stopped}));
}

// "External Error Occurred!" is a receiver that started and then fell
// silent or went away; a line that went away before it started is a port
// that failed.
TEST(Transfer, ALineGoneShowsWhetherTheReceiverHadStarted) {
    struct Case {
        Bytes receiver;
        TextId lastText;
    };
    for (const Case& c : {Case{{}, TextId::InitFailed}, Case{Start(1), TextId::ExternalError}}) {
        QuietLoad load(c.receiver);
        ASSERT_TRUE(load.WaitsForInput());
        ASSERT_TRUE(load.transfer.End(LoadOutcome::PortFailed));
        EXPECT_TRUE(load.EndsSoon());
        EXPECT_EQ(load.events.Shown().back(), (ShownStatus{TextOf(c.lastText), 3}))
            << c.receiver.size();
    }
}

#if defined(LOADER_HAS_NO_ROOM_FOR_THREADS)
// A transfer thread the system has no room for: the load is not on, nothing
// goes out, and the caller has the system's own reason to show, not a stale
// errno. The next start, with room again, loads.
TEST(Transfer, AThreadThatCannotStartGivesTheSystemsReason) {
    const Firmware file("no_room.qpk", 16);
    Load load;
    ThreadStart started;
    {
        const NoRoomForThreads noRoom;
        started = load.transfer.Start(load.link, OpenByPath(file.Path()));
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(started.error, std::errc::resource_unavailable_try_again) << started.error.message();
    EXPECT_EQ(load.transfer.m_bLoading.load(), 0);
    EXPECT_TRUE(load.link.Written().empty());

    load.link.Script({Start(0x21), Complete()});
    load.Run(file.Path(), 16);
    EXPECT_EQ(load.transfer.Outcome(), LoadOutcome::Completed);
}
#endif

// The receiver's last frame and the watchdog's fourth tick may fall together:
// whichever comes second finds the load ended.
TEST(Transfer, TheFirstEndWins) {
    QuietLoad load;
    EXPECT_TRUE(load.transfer.End(LoadOutcome::Completed));
    load.transfer.m_nWatchdog = 3;
    EXPECT_FALSE(load.transfer.TickWatchdog());
    EXPECT_FALSE(load.transfer.End(LoadOutcome::Stopped));
    load.transfer.Join();
    EXPECT_EQ(load.events.Finishes(), (std::vector<LoadOutcome>{LoadOutcome::Completed}));
    EXPECT_EQ(load.transfer.Outcome(), LoadOutcome::Completed);
    EXPECT_EQ(load.events.Shown().back(), (ShownStatus{TextOf(TextId::TransferSucceeded), 3}));
}

// A receiver switched off mid-frame: the last bytes it sent begin a frame
// that never ends. The end of the load, by the watchdog or by the user, must
// still end the transfer thread, although the wait for the rest of the frame
// takes the line's one wake-up.
struct CutFrameCase {
    const char* name;
    Bytes receiver;       // all the receiver sends
    LoadOutcome ending;   // the watchdog's (ReceiverSilent) or the user's
    std::string lastText; // shown for the short while at the end
};
void PrintTo(const CutFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFrameTest : public ::testing::TestWithParam<CutFrameCase> {};

TEST_P(CutFrameTest, TheEndOfTheLoadEndsTheThread) {
    const CutFrameCase& c = GetParam();
    QuietLoad load(c.receiver);
    ASSERT_TRUE(load.WaitsForInput());
    if (c.ending == LoadOutcome::ReceiverSilent) {
        while (!load.transfer.TickWatchdog())
            ASSERT_GE(load.transfer.m_nWatchdog.load(), 0) << "the receiver never started";
    } else {
        ASSERT_TRUE(load.transfer.End(c.ending));
    }
    EXPECT_TRUE(load.EndsSoon()) << "the transfer thread waits on after its load ended";
    EXPECT_EQ(load.events.Finishes(), (std::vector<LoadOutcome>{c.ending}));
    EXPECT_EQ(load.events.ThreadEnds(), 1);
    EXPECT_EQ(load.events.Shown().back(), (ShownStatus{c.lastText, 3}));
}

Bytes AfterTwoBlocks(const Bytes& cut) {
    return Join({Start(1), BlockRequest(2, 10, 0), BlockRequest(3, 10, 10), cut});
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, CutFrameTest,
    ::testing::Values(
        CutFrameCase{"stray_byte", AfterTwoBlocks({0x4D}), LoadOutcome::ReceiverSilent,
                     TextOf(TextId::ExternalError)},
        CutFrameCase{"half_a_sync", AfterTwoBlocks({0x4D, 0x75}), LoadOutcome::ReceiverSilent,
                     TextOf(TextId::ExternalError)},
        CutFrameCase{"header_without_body",
                     AfterTwoBlocks({0x4D, 0x75, 0x58, 0x61, 4, CMD_BLOCK_REQUEST, 4}),
                     LoadOutcome::ReceiverSilent, TextOf(TextId::ExternalError)},
        // Before the receiver's start only the user ends the wait; a stop has no
        // text of its own.
        CutFrameCase{"stray_byte_before_start_then_stop", {0x4D}, LoadOutcome::Stopped, ""}),
    [](const ::testing::TestParamInfo<CutFrameCase>& info) { return info.param.name; });

} // namespace
