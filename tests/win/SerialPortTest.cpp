// The serial port on a real COM port of Wine, mapped to a pseudo-terminal
// whose far end is the native line peer.
#include "serial/SerialPort.h"
#include "LinePeerProcess.h"
#include "NativeProcess.h"
#include "WireFrames.h"
#include "serial/InternalMessage.h"
#include "winebed/PeerPattern.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records internal messages instead of showing a box.
class MessageRecorder {
public:
    MessageRecorder() { m_previous = SetInternalMessageHandler(&Record); }
    ~MessageRecorder() {
        SetInternalMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(Mutex());
        Messages().clear();
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Messages();
    }

private:
    static void Record(const char* text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Messages().push_back(text);
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }
    InternalMessageHandler m_previous;
};

void ExpectClosed(CSerialPort& port) {
    EXPECT_EQ(port.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(port.m_bConnected);
    EXPECT_EQ(port.m_hWatchThread.load(), nullptr);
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

TEST(SerialPortOpen, WriteMultiplierFollowsTheRate) {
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
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u) << baud;
        EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD) << baud;
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u) << baud;
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u) << baud;
    }
}

TEST(SerialPortOpen, Sets8N1AtTheRateAndKeepsFlowControl) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(2, "--ixon termios")); // software flow control on beforehand
    CSerialPort port;
    ASSERT_EQ(port.Open("COM2", 57600, 2), TRUE);
    EXPECT_EQ(port.m_nPortNumber, 2);
    const std::uint8_t poke = 0x55;
    EXPECT_EQ(port.Write(&poke, 1), 1);
    EXPECT_EQ(peer.WaitReport(5000),
              "done ispeed=57600 ospeed=57600 csize=8 parenb=0 cstopb=0 ixon=1\n");
}

TEST(SerialPortLine, EveryReceivedByteReachesTheQueueInOrder) {
    constexpr std::uint32_t kBytes = 200 * 1024;
    MessageRecorder messages;
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "send " + std::to_string(kBytes)));
    CSerialPort port;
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

TEST(SerialPortLine, SentFrameArrivesByteExact) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "capture 263"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    LoaderFrame frame{};
    frame.Tag() = 0x11; // XON and XOFF must pass untouched
    frame.Command() = CMD_BLOCK_DATA;
    frame.Length() = 255;
    Bytes payload(255);
    for (int i = 0; i < 255; ++i)
        payload[i] = frame.Payload()[i] = static_cast<std::uint8_t>(i ^ 0x13);
    port.SendFrame(frame);

    std::string expected = "done ";
    for (std::uint8_t b : Wire(0x11, CMD_BLOCK_DATA, payload)) {
        char two[3];
        snprintf(two, sizeof two, "%02X", b);
        expected += two;
    }
    EXPECT_EQ(peer.WaitReport(5000), expected + "\n");
}

TEST(SerialPortWatcher, StoresAChunkWholeOrShowsQueueFull) {
    struct Case {
        int queued;
        bool stored;
    };
    for (const Case& c : {Case{7000, false}, Case{6000, true}}) {
        MessageRecorder messages;
        CSerialPort port;
        for (int i = 0; i < c.queued; ++i)
            port.m_QueueRead.Put(0);
        const std::vector<std::uint8_t> chunk(1500, 0x42);
        port.StoreReceivedChunk(chunk.data(), 1500);
        EXPECT_EQ(port.m_QueueRead.GetCount(), c.stored ? c.queued + 1500 : c.queued);
        EXPECT_EQ(messages.Shown(), c.stored ? std::vector<std::string>{}
                                             : std::vector<std::string>{"m_QueueRead FULL!"});
    }
}

TEST(SerialPortClose, EndsTheWaitingWatcherAndClosesOnce) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(1, "termios"));
    CSerialPort port;
    ASSERT_EQ(port.Open("COM1", 115200, 1), TRUE);
    HANDLE watcher = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), port.m_hWatchThread.load(),
                                GetCurrentProcess(), &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS));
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
        DuplicateHandle(GetCurrentProcess(), port.m_hWatchThread.load(), GetCurrentProcess(),
                        &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
    CloseHandle(watcher);
    CSerialPort again; // the port was released
    EXPECT_EQ(again.Open("COM1", 115200, 1), TRUE);
}

} // namespace
