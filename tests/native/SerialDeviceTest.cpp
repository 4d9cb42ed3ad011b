// qpkload's serial device on real pseudo-terminals: the master end plays the
// receiver, the slave is the device.
#include "qpkload/SerialDevice.h"

#include "TempPath.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using OpenError = CSerialDevice::OpenError;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class Pty {
public:
    Pty() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        char name[64] = {};
        if (m_master.Get() < 0 || ::grantpt(m_master.Get()) != 0 ||
            ::unlockpt(m_master.Get()) != 0 || ::ptsname_r(m_master.Get(), name, sizeof name)) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        m_slave = name;
        termios raw{};
        ::tcgetattr(m_master.Get(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master.Get(), TCSANOW, &raw);
    }

    int Master() const { return m_master.Get(); }
    const std::string& Slave() const { return m_slave; }
    void CloseMaster() { m_master.Reset(); }
    // The test's own view of the device, opened beside it.
    int OpenSlave() const {
        return ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    // What the receiver got, until n bytes came or the time ran out.
    std::vector<std::uint8_t> Receive(std::size_t n, milliseconds limit) const {
        std::vector<std::uint8_t> got;
        const auto end = Clock::now() + limit;
        std::uint8_t buf[512];
        while (got.size() < n && Clock::now() < end) {
            pollfd in{Master(), POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0)
                continue;
            const ssize_t r = ::read(Master(), buf, sizeof buf);
            if (r > 0)
                got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    // Reads everything until the line stays quiet for a while.
    void Drain() const {
        std::uint8_t buf[4096];
        pollfd in{Master(), POLLIN, 0};
        while (::poll(&in, 1, 100) > 0 && ::read(Master(), buf, sizeof buf) > 0) {
        }
    }

private:
    Fd m_master;
    std::string m_slave;
};

// Writes through another fd of the slave until the receiver, who reads
// nothing, takes no more (the pty moves bytes on in the background: wait
// until a round takes none).
void FillLine(int slaveFd) {
    const std::vector<std::uint8_t> block(4096, 0x55);
    for (bool tookSome = true; tookSome;) {
        tookSome = false;
        while (::write(slaveFd, block.data(), block.size()) > 0)
            tookSome = true;
        std::this_thread::sleep_for(milliseconds(30));
    }
}

std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

milliseconds ProcessCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

TEST(SerialDeviceSpeed, OffersTheWindowsFourOnly) {
    for (unsigned baud : {19200u, 38400u, 57600u, 115200u})
        EXPECT_TRUE(CSerialDevice::IsSupportedSpeed(baud)) << baud;
    for (unsigned baud : {0u, 9600u, 12345u, 230400u})
        EXPECT_FALSE(CSerialDevice::IsSupportedSpeed(baud)) << baud;
}

// Everything one open-error case sets up, undone at its end.
struct OpenScene {
    Pty pty;
    std::string lockDir;
    std::vector<std::string> files;
    std::vector<pid_t> children;
    std::vector<int> fds;
    CSerialDevice other;
    std::string detailHas; // a word the refusal must name (default: the path)

    OpenScene() {
        std::string dir = TempPath("locks_XXXXXX");
        if (::mkdtemp(dir.data()))
            lockDir = dir;
    }
    ~OpenScene() {
        other.Close();
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : fds)
            ::close(fd);
        for (const auto& file : files)
            std::remove(file.c_str());
        if (!lockDir.empty())
            ::rmdir(lockDir.c_str());
    }

    pid_t LiveProcess() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;)
                ::pause();
        }
        children.push_back(pid);
        return pid;
    }
    static pid_t DeadProcess() {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    void WriteLockFile(const void* bytes, std::size_t n) {
        const std::string base = pty.Slave().substr(pty.Slave().find_last_of('/') + 1);
        const std::string file = lockDir + "/LCK.." + base;
        files.push_back(file);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
    void AsciiLock(pid_t pid) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        WriteLockFile(text, static_cast<std::size_t>(n));
    }
};

// Root passes TIOCEXCL and file modes: those cases run in a child process,
// as nobody when we are root. Returns the error it got.
OpenError OpenAsAnotherUser(const std::string& path, unsigned baud) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        CSerialDevice device;
        ::_exit(static_cast<int>(device.Open(path, baud).error));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "child status " << status;
    return static_cast<OpenError>(WEXITSTATUS(status));
}

struct OpenCase {
    const char* name;
    std::function<std::string(OpenScene&)> prepare; // the path to open
    OpenError error;
    unsigned baud = 115200;
    bool asAnotherUser = false;
};

class SerialDeviceOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialDeviceOpen, RefusesWhatIsNotOurs) {
    const OpenCase& c = GetParam();
    OpenScene scene;
    ASSERT_FALSE(scene.lockDir.empty());
    const std::string path = c.prepare(scene);
    ASSERT_FALSE(HasFatalFailure());
    if (c.asAnotherUser) {
        EXPECT_EQ(OpenAsAnotherUser(path, c.baud), c.error);
        return;
    }
    CSerialDevice device;
    device.SetLockDirectory(scene.lockDir);
    const auto result = device.Open(path, c.baud);
    EXPECT_EQ(result.error, c.error) << result.detail;
    EXPECT_EQ(static_cast<bool>(result), c.error == OpenError::None);
    if (!result) {
        const std::string want = scene.detailHas.empty() ? path : scene.detailHas;
        EXPECT_NE(result.detail.find(want), std::string::npos) << result.detail;
    }
}

const OpenCase kOpenCases[] = {
    {"MissingPath", [](OpenScene&) { return TempPath("no_such_device"); }, OpenError::NotFound},
    {"RegularFile",
     [](OpenScene& s) {
         const std::string file = TempPath("regular_file");
         s.files.push_back(file);
         std::FILE* f = std::fopen(file.c_str(), "w");
         if (f)
             std::fclose(f);
         return file;
     },
     OpenError::NotASerialDevice},
    {"DevNull", [](OpenScene&) { return std::string("/dev/null"); }, OpenError::NotASerialDevice},
    {"SecondDevice",
     [](OpenScene& s) {
         EXPECT_TRUE(s.other.Open(s.pty.Slave(), 115200));
         return s.pty.Slave();
     },
     OpenError::InUse},
    {"ExclusiveForOtherUsers",
     [](OpenScene& s) {
         ::chmod(s.pty.Slave().c_str(), 0666);
         EXPECT_TRUE(s.other.Open(s.pty.Slave(), 115200));
         return s.pty.Slave();
     },
     OpenError::InUse, 115200, true},
    {"FlockHolder",
     [](OpenScene& s) {
         const int fd = s.pty.OpenSlave();
         s.fds.push_back(fd);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return s.pty.Slave();
     },
     OpenError::InUse},
    {"ExclusiveHolder",
     [](OpenScene& s) {
         const int fd = s.pty.OpenSlave();
         s.fds.push_back(fd);
         EXPECT_EQ(::ioctl(fd, TIOCEXCL), 0);
         return s.pty.Slave();
     },
     OpenError::InUse},
    {"NoPermission",
     [](OpenScene& s) {
         ::chmod(s.pty.Slave().c_str(), 0);
         return s.pty.Slave();
     },
     OpenError::NoPermission, 115200, true},
    {"LiveAsciiLockFile",
     [](OpenScene& s) {
         const pid_t pid = s.LiveProcess();
         s.AsciiLock(pid);
         s.detailHas = "pid " + std::to_string(pid);
         return s.pty.Slave();
     },
     OpenError::InUse},
    {"LiveBinaryLockFile",
     [](OpenScene& s) {
         const int pid = s.LiveProcess();
         s.WriteLockFile(&pid, sizeof pid);
         s.detailHas = "pid " + std::to_string(pid);
         return s.pty.Slave();
     },
     OpenError::InUse},
    {"StaleLockFile",
     [](OpenScene& s) {
         s.AsciiLock(OpenScene::DeadProcess());
         return s.pty.Slave();
     },
     OpenError::None},
    {"UnsupportedSpeed",
     [](OpenScene& s) {
         s.detailHas = "12345";
         return s.pty.Slave();
     },
     OpenError::BadSpeed, 12345},
};

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device as another program left it ("cooked"), with or without the
// hardware handshake, which must stay as it was.
class SerialDeviceSettings : public ::testing::TestWithParam<bool> {};

TEST_P(SerialDeviceSettings, RawWhileOpenAndRestoredAfter) {
    const bool handshake = GetParam();
    Pty pty;
    Fd view(pty.OpenSlave());
    ASSERT_GE(view.Get(), 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(view.Get(), &cooked), 0);
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ECHO | ICANON;
    if (handshake)
        cooked.c_cflag |= CRTSCTS;
    else
        cooked.c_cflag &= ~CRTSCTS;
    ::cfsetispeed(&cooked, B9600);
    ::cfsetospeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(view.Get(), TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(view.Get(), &before), 0);
    ASSERT_EQ((before.c_cflag & CRTSCTS) != 0, handshake);

    CSerialDevice device;
    const auto opened = device.Open(pty.Slave(), 115200);
    ASSERT_TRUE(opened) << opened.detail;

    termios raw{};
    ASSERT_EQ(::tcgetattr(view.Get(), &raw), 0);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK |
                             INPCK | IUCLC | BRKINT),
              0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
    EXPECT_EQ((raw.c_cflag & CRTSCTS) != 0, handshake);
    EXPECT_EQ(::cfgetispeed(&raw), B115200);
    EXPECT_EQ(::cfgetospeed(&raw), B115200);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    int exclusive = 0;
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_NE(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);

    // Every byte value, XON, XOFF, CR and LF included, both ways unchanged.
    const auto all = AllByteValues();
    EXPECT_EQ(device.Write(all.data(), static_cast<std::uint32_t>(all.size())), 256);
    EXPECT_EQ(pty.Receive(256, milliseconds(3000)), all);
    ASSERT_EQ(::write(pty.Master(), all.data(), all.size()), 256);
    std::vector<std::uint8_t> got;
    for (const auto end = Clock::now() + milliseconds(3000);
         got.size() < all.size() && Clock::now() < end;) {
        std::uint8_t byte;
        if (device.m_QueueRead.Get(&byte))
            got.push_back(byte);
        else
            device.WaitForInput(100);
    }
    EXPECT_EQ(got, all);

    device.Close();
    termios after{};
    ASSERT_EQ(::tcgetattr(view.Get(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS),
              std::vector<cc_t>(before.c_cc, before.c_cc + NCCS));
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceSettings, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RtsCts" : "None"; });

struct BoundCase {
    const char* name;
    unsigned baud;
    std::uint32_t bytes;
    milliseconds bound; // 1000 ms plus 19200/baud ms a byte
};

class SerialDeviceWrite : public ::testing::TestWithParam<BoundCase> {};

// The receiver reads nothing: the write ends short at its bound, the line is
// then held for 1 s (writes fail at once even though it has been read dry
// meanwhile), and after that a write goes through again.
TEST_P(SerialDeviceWrite, EndsAtItsBoundThenHoldsTheLine) {
    const BoundCase& c = GetParam();
    Pty pty;
    Fd filler(pty.OpenSlave());
    CSerialDevice device;
    const auto opened = device.Open(pty.Slave(), c.baud);
    ASSERT_TRUE(opened) << opened.detail;
    FillLine(filler.Get());
    const std::vector<std::uint8_t> block(c.bytes, 0xA5);

    const auto start = Clock::now();
    EXPECT_LT(device.Write(block.data(), c.bytes), static_cast<std::int32_t>(c.bytes));
    const auto heldAt = Clock::now();
    EXPECT_GE(Since(start), c.bound - milliseconds(100));
    EXPECT_LT(Since(start), c.bound + milliseconds(2000));

    pty.Drain();
    EXPECT_EQ(device.Write(block.data(), c.bytes), 0);
    std::this_thread::sleep_until(heldAt + milliseconds(1100));
    EXPECT_EQ(device.Write(block.data(), c.bytes), static_cast<std::int32_t>(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceWrite,
                         ::testing::Values(BoundCase{"At115200", 115200, 2000, milliseconds(1000)},
                                           BoundCase{"At19200", 19200, 2000, milliseconds(3000)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialDeviceWrite, CloseEndsAWaitingWrite) {
    Pty pty;
    Fd filler(pty.OpenSlave());
    CSerialDevice device;
    const auto opened = device.Open(pty.Slave(), 19200); // a bound of 3 s for 2000 bytes
    ASSERT_TRUE(opened) << opened.detail;
    FillLine(filler.Get());
    const std::vector<std::uint8_t> block(2000, 0xA5);

    std::int32_t written = -1;
    Clock::time_point ended;
    std::thread writer([&] {
        written = device.Write(block.data(), 2000);
        ended = Clock::now();
    });
    std::this_thread::sleep_for(milliseconds(200));
    const auto closedAt = Clock::now();
    device.Close();
    writer.join();
    EXPECT_LT(written, 2000);
    EXPECT_LT(ended - closedAt, milliseconds(500));
    EXPECT_EQ(device.Write(block.data(), 1), 0);
}

// The receiver's end goes away. With the handler calling Close itself too.
class SerialDeviceHangUp : public ::testing::TestWithParam<bool> {};

TEST_P(SerialDeviceHangUp, ReportedOnceWithoutSpinning) {
    const bool closeInHandler = GetParam();
    Pty pty;
    CSerialDevice device;
    std::atomic<int> calls{0};
    device.SetHangUpHandler([&] {
        ++calls;
        if (closeInHandler)
            device.Close();
    });
    const auto opened = device.Open(pty.Slave(), 57600);
    ASSERT_TRUE(opened) << opened.detail;
    EXPECT_FALSE(device.IsHungUp());

    pty.CloseMaster();
    for (const auto end = Clock::now() + milliseconds(3000);
         !(device.IsHungUp() && calls > 0) && Clock::now() < end;)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(device.IsHungUp());
    EXPECT_EQ(calls, 1);

    const auto cpuBefore = ProcessCpuTime();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_LT(ProcessCpuTime() - cpuBefore, milliseconds(50));

    EXPECT_EQ(device.Write("x", 1), 0);
    device.Close();
    device.Close();
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceHangUp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ClosesDevice" : "Counts"; });

// What ends a WaitForInput long before its time-out.
class SerialDeviceWait : public ::testing::TestWithParam<bool> {};

TEST_P(SerialDeviceWait, WakesForBytesAndForClose) {
    const bool bytesArrive = GetParam();
    Pty pty;
    CSerialDevice device;
    const auto opened = device.Open(pty.Slave(), 38400);
    ASSERT_TRUE(opened) << opened.detail;

    milliseconds waited{};
    std::thread waiter([&] {
        const auto start = Clock::now();
        device.WaitForInput(5000);
        waited = Since(start);
    });
    std::this_thread::sleep_for(milliseconds(100));
    if (bytesArrive) {
        EXPECT_EQ(::write(pty.Master(), "abc", 3), 3);
    } else {
        device.Close();
    }
    waiter.join();
    EXPECT_LT(waited, milliseconds(2000));
    if (bytesArrive) {
        EXPECT_GT(device.m_QueueRead.GetCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bytes" : "Close"; });

} // namespace
