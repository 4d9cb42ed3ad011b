// The serial port on a real COM port of Wine, mapped to a pseudo-terminal
// whose far end is the native line peer.
#include "serial/win32/SerialPort.h"
#include "LinePeerProcess.h"
#include "NativeProcess.h"
#include "WireFrames.h"
#include "base/win32/Handle.h"
#include "protocol/LoaderFrame.h"
#include "serial/win32/ComSetup.h"
#include "winebed/PeerPattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the port's internal messages instead of showing a box.
class MessageRecorder {
public:
    explicit MessageRecorder(CSerialPort& port) {
        port.SetMessageHandler([this](PortMessage message, const std::string&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(message);
        });
    }
    std::vector<PortMessage> Shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<PortMessage> m_messages;
};

void ExpectClosed(CSerialPort& port) {
    EXPECT_EQ(port.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(port.m_bConnected);
    EXPECT_EQ(port.WatcherThread(), nullptr);
}

TEST(SerialPortOpen, FailsWithoutAPortAndStartsNoWatcher) {
    // COM2 is mapped, but its link leads nowhere now.
    const std::string ports = EnvironmentVariable("LOADER_PORTS_DIR");
    ASSERT_FALSE(ports.empty());
    DeleteFileA(WindowsPathOf(ports + "/line2").c_str());
    for (const char* name : {"", "COM9", "COM2"}) {
        CSerialPort port;
        EXPECT_EQ(port.Open(name, 115200, 1), FALSE) << name;
        ExpectClosed(port);
    }
}

// A device that is no serial port (NUL): the set-up calls it refuses are
// passed over as on a port whose driver refuses them, but settings that
// cannot be read are not replaced by a record of zeros: the open fails
// there, with that call's reason, and starts no watcher. The time-outs'
// refusal comes back for a host that warns of it.
TEST(SerialPortOpen, ADeviceWhoseSettingsCannotBeReadIsRefused) {
    const CFileHandle nul(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(nul.IsValid());
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    ASSERT_FALSE(GetCommState(nul.Get(), &dcb));
    const DWORD unreadable = GetLastError();
    EXPECT_NE(PrepareComPort(nul.Get(), 19200), static_cast<DWORD>(ERROR_SUCCESS));
    const SerialError step = ApplyLineSettings(nul.Get(), 115200, "NUL");
    EXPECT_EQ(step.kind, SerialErrorKind::NotASerialDevice);
    EXPECT_EQ(step.code, static_cast<int>(unreadable)) << step.text;

    CSerialPort port;
    EXPECT_EQ(port.Open("NUL", 115200, 1), FALSE);
    ExpectClosed(port);
    const SerialError opened = port.Open("NUL", 115200);
    EXPECT_EQ(opened.code, static_cast<int>(unreadable)) << opened.text;
    EXPECT_EQ(opened.text, "NUL is not a serial port");
    ExpectClosed(port);
}

// A port opened by the name the user gave: nothing refused, nothing to warn
// of; a name that is no port, by the system's reason.
TEST(SerialPortOpen, ByTheUsersNameWithOneErrorType) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    const SerialError opened = port.Open("com1", 115200);
    EXPECT_FALSE(opened) << opened.text;
    EXPECT_EQ(port.SetupWarning(), "");
    port.Close();
    const SerialError missing = port.Open("COM9", 115200);
    EXPECT_EQ(missing.kind, SerialErrorKind::NotFound);
    EXPECT_EQ(missing.text, "cannot open COM9: the port does not exist");
    EXPECT_EQ(port.Open("COM1", 9600).kind, SerialErrorKind::BadSpeed);
    ExpectClosed(port);
}

TEST(SerialPortOpen, TimeOutsFollowTheRate) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    const std::pair<std::uint32_t, DWORD> rates[] = {
        {19200, 1}, {38400, 0}, {57600, 0}, {115200, 0}};
    for (const auto& [baud, multiplier] : rates) {
        CSerialPort port;
        ASSERT_EQ(port.Open("COM1", baud, 1), TRUE) << baud;
        COMMTIMEOUTS timeouts = {};
        ASSERT_TRUE(GetCommTimeouts(port.m_hComm, &timeouts));
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, multiplier) << baud;
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u) << baud; // no bound beyond the bytes
        // A read waits for all it asks for, at most a second.
        EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u) << baud;
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u) << baud;
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u) << baud;
    }
}

TEST(SerialPortOpen, Sets8N1BinaryWithoutSoftwareFlowControlAndKeepsTheHandshake) {
    LinePeerProcess peer;
    // As a terminal program left it, with the RTS/CTS handshake on.
    ASSERT_TRUE(peer.Start(2, "--cooked --crtscts termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM2", 57600, 2), TRUE);
    EXPECT_EQ(port.m_nPortNumber, 2);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port.m_hComm, &dcb));
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_FALSE(dcb.fErrorChar);
    EXPECT_FALSE(dcb.fAbortOnError);
    EXPECT_TRUE(dcb.fOutxCtsFlow);
    const std::uint8_t poke = 0x55;
    EXPECT_EQ(port.Write(&poke, 1), 1);
    EXPECT_EQ(peer.WaitReport(5000), "done ispeed=57600 ospeed=57600 csize=8 parenb=0 cstopb=0 "
                                     "ixon=0 ixoff=0 crtscts=1 altering=0\n");
}

// What the runs with the modem-line shim (LOADER_MODEM_LINES=1) rest on:
// there a pty's modem lines read as a UART's with CTS, DSR and CD up;
// without the shim, or with one that this program's loader could not take,
// Wine cannot read them at all.
TEST(SerialPortModemLines, ReadAsAUartsOnlyWithTheBedsShim) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    DWORD lines = 0;
    const BOOL read = GetCommModemStatus(port.m_hComm, &lines);
    if (EnvironmentVariable("LOADER_MODEM_LINES") == "1") {
        ASSERT_TRUE(read) << "error " << GetLastError();
        EXPECT_EQ(lines, static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    } else {
        EXPECT_FALSE(read) << "lines " << lines;
    }
}

// The port as the line peer leaves it before it is opened: raw, or as a
// terminal program would (XON/XOFF both ways, CR/NL mapping, echo).
class SerialPortLine : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(PortLeft, SerialPortLine, ::testing::Values("", "--cooked "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "cooked" : "raw");
                         });

TEST_P(SerialPortLine, EveryReceivedByteReachesTheQueueInOrder) {
    constexpr std::uint32_t kBytes = 200 * 1024;
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, GetParam() + std::string("send ") + std::to_string(kBytes)));
    CSerialPort port;
    MessageRecorder messages(port);
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);

    std::atomic<std::uint32_t> received{0};
    std::atomic<std::uint32_t> wrong{0};
    std::thread consumer([&] {
        const DWORD deadline = GetTickCount() + 30000;
        while (received < kBytes && GetTickCount() < deadline) {
            std::uint8_t byte;
            if (!port.m_QueueRead.Get(&byte)) {
                port.WaitForInput(50);
                continue;
            }
            wrong += byte != PeerPatternByte(received);
            ++received;
        }
    });
    const std::uint8_t go = 'S';
    port.Write(&go, 1);
    consumer.join();
    port.Close();
    EXPECT_EQ(received.load(), kBytes);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_TRUE(messages.Shown().empty());
}

TEST_P(SerialPortLine, SentFrameArrivesByteExact) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, GetParam() + std::string("capture 263")));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    LoaderFrame frame{};
    frame.Tag() = 0x11; // XON and XOFF must pass untouched
    frame.Command() = CMD_BLOCK_DATA;
    frame.Length() = 255;
    Bytes payload(255);
    for (std::size_t i = 0; i < 255; ++i) // every byte value but one, CR, NL and XOFF among them
        payload[i] = frame.Payload()[i] = static_cast<std::uint8_t>(i ^ 0x13);
    SendFrame(port, frame);

    std::string expected = "done ";
    for (std::uint8_t b : Wire(0x11, CMD_BLOCK_DATA, payload)) {
        char two[3];
        snprintf(two, sizeof two, "%02X", b);
        expected += two;
    }
    EXPECT_EQ(peer.WaitReport(5000), expected + "\n");
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

struct TimedWrite {
    std::int32_t result;
    double ms;
};

// Frames of 263 bytes until the line has stalled them twice over.
std::vector<TimedWrite> WriteUntilStalled(CSerialPort& port, int maxWrites) {
    const std::vector<std::uint8_t> frame(263, 0x5A);
    std::vector<TimedWrite> writes;
    int stalled = 0;
    for (int i = 0; i < maxWrites && stalled < 2; ++i) {
        const LARGE_INTEGER start = Now();
        const std::int32_t result = port.Write(frame.data(), 263);
        writes.push_back({result, Milliseconds(start, Now())});
        stalled += result != 263;
    }
    return writes;
}

// At 19200 baud a write has 1 ms a byte; the line that takes nothing makes
// it fail then, not sooner and not much later.
TEST(SerialPortStalledLine, AWriteAt19200FailsAfterAMillisecondAByte) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "stall"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 19200, 1), TRUE);
    const std::vector<TimedWrite> writes = WriteUntilStalled(port, 2000);
    ASSERT_GE(writes.size(), 2u);
    const TimedWrite held = writes[writes.size() - 2];
    EXPECT_NE(held.result, 263);
    EXPECT_GT(held.ms, 200);
    EXPECT_LT(held.ms, 900);
    port.Close();
    ExpectClosed(port);
}

// A receiver that stops reading for 3 s (a flash erase) with many answers
// on their way: every write waits until the line takes it, none is cut.
TEST(SerialPortStalledLine, AHeldLineLosesNothing) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "pause 3000"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    const std::uint8_t poke = 0x55;
    ASSERT_EQ(port.Write(&poke, 1), 1);
    constexpr int kFrames = 400; // far more than the line holds
    const std::vector<std::uint8_t> frame(263, 0x5A);
    int whole = 0;
    double longest = 0;
    for (int i = 0; i < kFrames; ++i) {
        const LARGE_INTEGER start = Now();
        whole += port.Write(frame.data(), 263) == 263;
        longest = std::max(longest, Milliseconds(start, Now()));
    }
    EXPECT_EQ(whole, kFrames);
    EXPECT_GT(longest, 1500); // a write was held through the pause
    EXPECT_EQ(peer.WaitReport(10000), "done received=" + std::to_string(kFrames * 263) + "\n");
    port.Close();
    ExpectClosed(port);
}

TEST(SerialPortStalledLine, CloseEndsAWriteTheLineHolds) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "stall"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    LARGE_INTEGER writerDone{};
    std::thread writer([&] {
        WriteUntilStalled(port, 2000);
        writerDone = Now();
    });
    Sleep(300); // the line is full within milliseconds: a write is held now
    const LARGE_INTEGER closing = Now();
    port.Close();
    const double closeMs = Milliseconds(closing, Now());
    writer.join();
    // Held, the write would go on until the line took it.
    EXPECT_LT(closeMs, 400);
    EXPECT_LT(Milliseconds(closing, writerDone), 400);
    ExpectClosed(port);
}

double ThreadCpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    const auto ms = [](FILETIME t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

TEST(SerialPortHungUpLine, CallsFailAtOnceAndTheWatcherDoesNotSpin) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "hangup"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    const std::uint8_t poke = 0x55;
    port.Write(&poke, 1);
    ASSERT_EQ(peer.WaitReport(5000), "done hung up\n");

    const LARGE_INTEGER writing = Now();
    EXPECT_LE(port.Write(&poke, 1), 0);
    EXPECT_LT(Milliseconds(writing, Now()), 100);

    const HANDLE watcher = port.WatcherThread();
    const double before = ThreadCpuMs(watcher);
    Sleep(2000);
    const double used = ThreadCpuMs(watcher) - before;
    EXPECT_GE(used, 0);
    EXPECT_LT(used, 100); // under 5% of a core
    EXPECT_EQ(port.m_QueueRead.GetCount(), 0);

    const LARGE_INTEGER closing = Now();
    port.Close();
    EXPECT_LT(Milliseconds(closing, Now()), 500);
    ExpectClosed(port);
}

TEST(SerialPortWatcher, StoresAChunkWholeOrShowsQueueFull) {
    struct Case {
        int queued;
        BOOL connected; // a closed line stores nothing: its queue is being cleared
        bool stored;
        bool full;
    };
    for (const Case& c : {Case{7000, TRUE, false, true}, Case{6000, TRUE, true, false},
                          Case{0, FALSE, false, false}}) {
        CSerialPort port;
        MessageRecorder messages(port);
        port.m_bConnected = c.connected;
        for (int i = 0; i < c.queued; ++i)
            port.m_QueueRead.Put(0);
        const std::vector<std::uint8_t> chunk(1500, 0x42);
        port.StoreReceivedChunk(chunk.data(), 1500);
        EXPECT_EQ(port.m_QueueRead.GetCount(), c.stored ? c.queued + 1500 : c.queued);
        EXPECT_EQ(messages.Shown(), c.full ? std::vector<PortMessage>{PortMessage::QueueFull}
                                           : std::vector<PortMessage>{});
    }
}

TEST(SerialPortClose, EndsTheWaitingWatcherAndClosesOnce) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    HANDLE watcher = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), port.WatcherThread(), GetCurrentProcess(),
                                &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS));
    Sleep(50); // the watcher is inside its wait by now
    EXPECT_EQ(WaitForSingleObject(watcher, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    port.Close();
    EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeThread(watcher, &exitCode);
    EXPECT_EQ(exitCode, 1u);
    CloseHandle(watcher);
    ExpectClosed(port);
    port.Close();
    ExpectClosed(port);
}

TEST(SerialPortClose, OpenAfterCloseHundredTimesLeavesNothingBehind) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE); // the first pair of events exists from here on
    port.Close();
    DWORD handlesBefore = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesBefore));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE) << i;
        port.Close();
        ExpectClosed(port);
    }
    DWORD handlesAfter = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesAfter));
    EXPECT_EQ(handlesAfter, handlesBefore);
}

TEST(SerialPortClose, DestroyingAnOpenPortEndsItsWatcher) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    HANDLE watcher = nullptr;
    {
        CSerialPort port;
        ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
        DuplicateHandle(GetCurrentProcess(), port.WatcherThread(), GetCurrentProcess(), &watcher, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
    }
    EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
    CloseHandle(watcher);
    CSerialPort again; // the port was released
    EXPECT_EQ(again.Open("COM1", 115200, 1), TRUE);
}

// A reader that has used one wake-up inside a frame waits again: from Close
// to the next Open every wait returns at once, and after it waits sleep again.
TEST(SerialPortClose, EveryWaitReturnsAtOnceUntilTheNextOpen) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    port.Close();
    auto waits = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i)
            port.WaitForInput();
    });
    const bool returned = waits.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    while (waits.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        port.Close(); // so that a failing run ends
    EXPECT_TRUE(returned) << "a wait on a closed port sleeps";

    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    const auto start = std::chrono::steady_clock::now();
    port.WaitForInput(300);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250))
        << "the closed state outlived the next Open";
    port.Close();
}

} // namespace
