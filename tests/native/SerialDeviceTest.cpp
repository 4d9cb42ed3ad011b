// qpkload's serial device on real pseudo-terminals: the master end plays the
// receiver, the slave is the device.
#include "serial/posix/SerialDevice.h"

#include "NoRoomForThreads.h"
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
#include <future>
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

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, perhaps after it had been given to another file.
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
        // Forgetting the number makes a second Reset harmless, as when the destructor follows
        // CloseMaster.
        m_fd = -1;
    }

private:
    int m_fd;
};

class Pty {
public:
    // O_NONBLOCK keeps the reads in Receive and Drain from hanging, and O_NOCTTY keeps the pty
    // from becoming the test's controlling terminal.
    Pty() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        char name[64] = {};
        // A constructor cannot use ASSERT, so a failure is recorded and the slave's name stays
        // empty.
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
    // Closing the master hangs up the slave, which is how a case makes the receiver go away.
    // Master() gives -1 from then on.
    void CloseMaster() { m_master.Reset(); }
    // The test's own view of the device, opened beside it.
    int OpenSlave() const {
        // Non-blocking, because FillLine relies on a write that fails when the line is full. Open
        // this before the device: the device marks the terminal exclusive, and a later open can be
        // refused.
        return ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    // What the receiver got, until n bytes came or the time ran out.
    std::vector<std::uint8_t> Receive(std::size_t n, milliseconds limit) const {
        std::vector<std::uint8_t> got;
        const auto end = Clock::now() + limit;
        std::uint8_t buf[512];
        // Polls in slices of 50 ms so that the time limit is looked at even when nothing comes.
        // The result may be shorter than n after a time-out, or longer when one read brings more;
        // callers compare the whole vector.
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
        // Quiet means 100 ms without a byte; a failed or empty read ends it too.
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
        // slaveFd must be non-blocking: the inner loop ends when a write fails on a full line.
        // After 30 ms another round tries again, and the first round whose first write fails ends
        // the filling.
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

// CPU time of all the process's threads together, so a device thread that spins shows up here
// although the test's own thread sleeps.
milliseconds ProcessCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Everything one open-error case sets up, undone at its end.
struct OpenScene {
    Pty pty;
    // Stays empty when mkdtemp failed; the test checks that before it goes on.
    std::string lockDir;
    std::vector<std::string> files;
    std::vector<pid_t> children;
    std::vector<int> fds;
    // A second device in the same process, holding the pty while the test tries to open it. It
    // belongs to the scene so that it is still open at that moment.
    CSerialDevice other;
    std::string detailHas; // a word the refusal must name (default: the path)

    OpenScene() {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string dir = TempPath("locks_XXXXXX");
        if (::mkdtemp(dir.data()))
            lockDir = dir;
    }
    ~OpenScene() {
        // The order matters further down: the lock files have to go before rmdir, which fails on a
        // directory that is not empty. The pty is a member and outlives this whole body.
        other.Close();
        // Killed and then waited for, so that no zombie stays behind for the rest of the run.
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

    // A process that does nothing but exist, so that a lock file can name a running pid. It lives
    // until the scene ends; pause returns after a handled signal, hence the loop.
    pid_t LiveProcess() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;)
                ::pause();
        }
        children.push_back(pid);
        return pid;
    }
    // The wait is what makes the pid dead: an exited child that nobody has waited for is a zombie,
    // and its pid still counts as existing.
    static pid_t DeadProcess() {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    void WriteLockFile(const void* bytes, std::size_t n) {
        // The lock file is named after the last part of the device's path: /dev/pts/7 gives
        // LCK..7.
        const std::string base = pty.Slave().substr(pty.Slave().find_last_of('/') + 1);
        const std::string file = lockDir + "/LCK.." + base;
        files.push_back(file);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        // The fatal assertion leaves just this helper; the test finds out through HasFatalFailure
        // after prepare.
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
    void AsciiLock(pid_t pid) {
        char text[16];
        // The pid right-aligned in ten columns and a newline, 11 bytes: pid 4321 becomes six
        // spaces, 4321 and the newline. With the terminating zero that fits the 16 bytes.
        const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        WriteLockFile(text, static_cast<std::size_t>(n));
    }
};

// Root passes TIOCEXCL and file modes: those cases run in a child process,
// as nobody when we are root. Returns the error it got.
SerialErrorKind OpenAsAnotherUser(const std::string& path, unsigned baud) {
    // The child's exit status carries the error kind back, so kinds must stay below 100, the
    // status for a failed change of user. _exit keeps the child from running the test program's
    // own exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        CSerialDevice device;
        ::_exit(static_cast<int>(device.Open(path, baud).kind));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "child status " << status;
    return static_cast<SerialErrorKind>(WEXITSTATUS(status));
}

// One obstacle and the error it must lead to. prepare sets it up in the scene, which keeps it in
// place until the open has been tried.
struct OpenCase {
    const char* name;
    std::function<std::string(OpenScene&)> prepare; // the path to open
    SerialErrorKind error;
    unsigned baud = 115200;
    bool asAnotherUser = false;
};

class SerialDeviceOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialDeviceOpen, RefusesWhatIsNotOurs) {
    const OpenCase& c = GetParam();
    OpenScene scene;
    ASSERT_FALSE(scene.lockDir.empty());
    const std::string path = c.prepare(scene);
    // Catches a lock file that could not be written; without it the open would be judged against
    // an obstacle that is not there.
    ASSERT_FALSE(HasFatalFailure());
    // This path compares the kind alone: the text stays in the child, and the scene's lock
    // directory is not passed on.
    if (c.asAnotherUser) {
        EXPECT_EQ(OpenAsAnotherUser(path, c.baud), c.error);
        return;
    }
    CSerialDevice device;
    // A directory of the test's own, set before Open: the planted lock files are found there, and
    // those of the machine have no say.
    device.SetLockDirectory(scene.lockDir);
    const SerialError result = device.Open(path, c.baud);
    EXPECT_EQ(result.kind, c.error) << result.text;
    // A SerialError converts to true when there is an error, so EXPECT_FALSE on an Open elsewhere
    // means that it succeeded.
    EXPECT_EQ(static_cast<bool>(result), c.error != SerialErrorKind::None);
    if (result) {
        const std::string want = scene.detailHas.empty() ? path : scene.detailHas;
        EXPECT_NE(result.text.find(want), std::string::npos) << result.text;
    }
}

const OpenCase kOpenCases[] = {
    {"MissingPath", [](OpenScene&) { return TempPath("no_such_device"); },
     SerialErrorKind::NotFound},
    {"RegularFile",
     [](OpenScene& s) {
         const std::string file = TempPath("regular_file");
         s.files.push_back(file);
         std::FILE* f = std::fopen(file.c_str(), "w");
         if (f)
             std::fclose(f);
         return file;
     },
     SerialErrorKind::NotASerialDevice},
    {"DevNull", [](OpenScene&) { return std::string("/dev/null"); },
     SerialErrorKind::NotASerialDevice},
    {"SecondDevice",
     [](OpenScene& s) {
         EXPECT_FALSE(s.other.Open(s.pty.Slave(), 115200));
         return s.pty.Slave();
     },
     SerialErrorKind::InUse},
    {"ExclusiveForOtherUsers",
     [](OpenScene& s) {
         ::chmod(s.pty.Slave().c_str(), 0666);
         // Mode 0666 lets any user past the file permissions, so the refusal has to come from the
         // device already being held.
         EXPECT_FALSE(s.other.Open(s.pty.Slave(), 115200));
         return s.pty.Slave();
     },
     SerialErrorKind::InUse, 115200, true},
    {"FlockHolder",
     [](OpenScene& s) {
         // A flock belongs to the open file description, not to the process. This separate open
         // therefore conflicts with the device's own, although both are in one process.
         const int fd = s.pty.OpenSlave();
         s.fds.push_back(fd);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return s.pty.Slave();
     },
     SerialErrorKind::InUse},
    // TIOCEXCL without flock: nothing names the holder, and the refusal says so.
    {"ExclusiveHolder",
     [](OpenScene& s) {
         const int fd = s.pty.OpenSlave();
         s.fds.push_back(fd);
         EXPECT_EQ(::ioctl(fd, TIOCEXCL), 0);
         s.detailHas = "marked for exclusive use (TIOCEXCL) by a program that could not be "
                       "identified";
         return s.pty.Slave();
     },
     SerialErrorKind::InUse},
    {"NoPermission",
     [](OpenScene& s) {
         ::chmod(s.pty.Slave().c_str(), 0);
         // With mode 0 even the owner is refused, but root is not, which is why this case runs as
         // another user.
         return s.pty.Slave();
     },
     SerialErrorKind::NoPermission, 115200, true},
    {"LiveAsciiLockFile",
     [](OpenScene& s) {
         const pid_t pid = s.LiveProcess();
         s.AsciiLock(pid);
         // Asking for the pid in the text shows that the lock file's content was read and not just
         // its presence noticed.
         s.detailHas = "pid " + std::to_string(pid);
         return s.pty.Slave();
     },
     SerialErrorKind::InUse},
    {"LiveBinaryLockFile",
     [](OpenScene& s) {
         const int pid = s.LiveProcess();
         // The other form of lock file: the raw bytes of an int in the machine's own byte order,
         // with no text. It must lead to the same pid in the refusal as the text form does.
         s.WriteLockFile(&pid, sizeof pid);
         s.detailHas = "pid " + std::to_string(pid);
         return s.pty.Slave();
     },
     SerialErrorKind::InUse},
    {"StaleLockFile",
     [](OpenScene& s) {
         // A lock file left by a process that has ended must not keep the device from opening.
         s.AsciiLock(OpenScene::DeadProcess());
         return s.pty.Slave();
     },
     SerialErrorKind::None},
    {"UnsupportedSpeed",
     [](OpenScene& s) {
         // 12345 is not one of the rates termios has a constant for. The refusal has to name the
         // number, where other cases look for the path.
         s.detailHas = "12345";
         return s.pty.Slave();
     },
     SerialErrorKind::BadSpeed, 12345},
};

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own terminal is refused before anything is done to it, however
// it is named. Each case runs in a child that makes the pty its stdin, stdout,
// stderr or controlling terminal; the child reports the refusal's detail
// through a pipe and exits with the error.
enum class UserRole { OtherPtyAsStdin, Stdin, Stdout, Stderr, Controlling };

// detailHas is null for the case that must open, since there is no refusal to look into.
struct UserTerminalCase {
    const char* name;
    UserRole role;
    bool viaDevTty; // named /dev/tty rather than by the pty's own path
    SerialErrorKind error;
    const char* detailHas;
};

class SerialDeviceUserTerminal : public ::testing::TestWithParam<UserTerminalCase> {};

// An exit status that no error kind may use; 101 likewise says that the child could not set up.
constexpr int kSettingsChanged = 100;

TEST_P(SerialDeviceUserTerminal, RefusedUntouched) {
    const UserTerminalCase& c = GetParam();
    // Both pairs are made before the fork, so the child knows their names and the masters stay
    // open in the parent while it runs.
    Pty pty;
    Pty other;
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        const int fd = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
        // TIOCSCTTY needs a session leader without a controlling terminal, so setsid comes first.
        // The open above uses O_NOCTTY so that the terminal is taken here and not by accident.
        if (c.role == UserRole::Controlling && (::setsid() < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0))
            ::_exit(101);
        // -1 for the two roles that replace no stream with the pty under test.
        const int stream = c.role == UserRole::Stdin    ? STDIN_FILENO
                           : c.role == UserRole::Stdout ? STDOUT_FILENO
                           : c.role == UserRole::Stderr ? STDERR_FILENO
                                                        : -1;
        if (stream >= 0)
            ::dup2(fd, stream);
        // Standard input is a terminal here too, but another one: that alone must not be a reason
        // to refuse.
        if (c.role == UserRole::OtherPtyAsStdin)
            ::dup2(::open(other.Slave().c_str(), O_RDWR | O_NOCTTY), STDIN_FILENO);
        termios before{};
        ::tcgetattr(fd, &before);
        CSerialDevice device;
        const auto result = device.Open(c.viaDevTty ? "/dev/tty" : pty.Slave(), 115200);
        termios after{};
        ::tcgetattr(fd, &after);
        // Compared through a descriptor opened before the device was, so a change made and left
        // behind by a refused Open is seen. After a successful Open a change is expected and not
        // reported.
        const bool changed = before.c_iflag != after.c_iflag || before.c_lflag != after.c_lflag ||
                             before.c_oflag != after.c_oflag;
        // The parent reads after the child has ended, so the text must fit into the pipe's buffer;
        // a refusal's line is far below that.
        ssize_t ignored = ::write(report[1], result.text.data(), result.text.size());
        (void)ignored;
        ::_exit(result.kind != SerialErrorKind::None && changed ? kSettingsChanged
                                                                : static_cast<int>(result.kind));
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char detail[512] = {};
    // The parent closed its own write end and the child has ended, so an empty report reads as end
    // of file and does not block.
    const ssize_t n = ::read(report[0], detail, sizeof detail - 1);
    ::close(report[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    // Looked at before the general check below 100, so that changed settings get their own message
    // and are not taken for a failed set-up.
    ASSERT_NE(WEXITSTATUS(status), kSettingsChanged) << "refused, but the settings changed";
    ASSERT_LT(WEXITSTATUS(status), 100) << "the child could not set up";
    EXPECT_EQ(static_cast<SerialErrorKind>(WEXITSTATUS(status)), c.error) << detail;
    if (c.detailHas) {
        // n is 0 for an empty report and -1 for a failed read; both become an empty string.
        EXPECT_NE(std::string(detail, n > 0 ? n : 0).find(c.detailHas), std::string::npos)
            << detail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SerialDevice, SerialDeviceUserTerminal,
    ::testing::Values(
        UserTerminalCase{"AnotherTerminalOpens", UserRole::OtherPtyAsStdin, false,
                         SerialErrorKind::None, nullptr},
        UserTerminalCase{"StandardInput", UserRole::Stdin, false, SerialErrorKind::UsersTerminal,
                         "is qpkload's own standard input, not a serial line to a receiver"},
        UserTerminalCase{"StandardOutput", UserRole::Stdout, false, SerialErrorKind::UsersTerminal,
                         "standard output"},
        UserTerminalCase{"StandardError", UserRole::Stderr, false, SerialErrorKind::UsersTerminal,
                         "standard error"},
        UserTerminalCase{"ControllingByItsName", UserRole::Controlling, false,
                         SerialErrorKind::UsersTerminal,
                         "is the terminal qpkload runs in, not a serial line to a receiver"},
        UserTerminalCase{"DevTty", UserRole::Controlling, true, SerialErrorKind::UsersTerminal,
                         "/dev/tty is the terminal qpkload runs in"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device as another program left it ("cooked"), with or without the
// hardware handshake, which must stay as it was.
class SerialDeviceSettings : public ::testing::TestWithParam<bool> {};

TEST_P(SerialDeviceSettings, RawWhileOpenAndRestoredAfter) {
    const bool handshake = GetParam();
    Pty pty;
    // Opened before the device claims the terminal. It stays usable afterwards and reads the
    // settings from outside the class under test.
    Fd view(pty.OpenSlave());
    ASSERT_GE(view.Get(), 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(view.Get(), &cooked), 0);
    // Each of these would spoil binary data: ICRNL turns CR into LF, IXON swallows XON and XOFF,
    // ONLCR adds a CR to each LF, and ICANON holds input back until a line ends.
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
    // Read back, because tcsetattr reports success when it could make just some of the changes.
    // What the driver really kept is what Close must bring back.
    termios before{};
    ASSERT_EQ(::tcgetattr(view.Get(), &before), 0);
    ASSERT_EQ((before.c_cflag & CRTSCTS) != 0, handshake);

    CSerialDevice device;
    // Asks Close to put the old settings back; without this call they stay as Open made them, as
    // the test after this one shows.
    device.SetRestoreOnClose(true);
    const auto refused = device.Open(pty.Slave(), 115200);
    ASSERT_FALSE(refused) << refused.text;

    termios raw{};
    ASSERT_EQ(::tcgetattr(view.Get(), &raw), 0);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK |
                             INPCK | IUCLC | BRKINT),
              0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // Within this mask: eight data bits, no parity, one stop bit, modem lines ignored and the
    // receiver on. The handshake bit is left out and compared separately below.
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
    EXPECT_EQ((raw.c_cflag & CRTSCTS) != 0, handshake);
    EXPECT_EQ(::cfgetispeed(&raw), B115200);
    EXPECT_EQ(::cfgetospeed(&raw), B115200);
    // One byte is enough to end a read, and no timer runs.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    int exclusive = 0;
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // The view is a separate open of the same device, so its attempt to lock fails while the
    // device holds its own lock.
    EXPECT_NE(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);

    // Every byte value, XON, XOFF, CR and LF included, both ways unchanged.
    const auto all = AllByteValues();
    EXPECT_EQ(device.Write(all.data(), static_cast<std::uint32_t>(all.size())), 256);
    EXPECT_EQ(pty.Receive(256, milliseconds(3000)), all);
    ASSERT_EQ(::write(pty.Master(), all.data(), all.size()), 256);
    std::vector<std::uint8_t> got;
    // Received bytes arrive in m_QueueRead. The loop empties it and sleeps up to 100 ms when
    // nothing is there, for 3 seconds at most, so a lost byte gives a failed comparison and not a
    // hang.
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
    // All control characters are compared, because in raw mode VMIN and VTIME were set among them.
    EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS),
              std::vector<cc_t>(before.c_cc, before.c_cc + NCCS));
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // Getting the lock through the view shows that the device has let go of it.
    EXPECT_EQ(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceSettings, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RtsCts" : "None"; });

// Giving the device back as it was is asked for (qpkload does): by default
// Close leaves the line's own settings on it, and lets go of the device.
TEST(SerialDeviceRestore, OffByDefaultTheLinesSettingsStay) {
    Pty pty;
    Fd view(pty.OpenSlave());
    ASSERT_GE(view.Get(), 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(view.Get(), &cooked), 0);
    cooked.c_iflag |= IXON | ICRNL;
    cooked.c_lflag |= ECHO | ICANON;
    ::cfsetispeed(&cooked, B9600);
    ::cfsetospeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(view.Get(), TCSANOW, &cooked), 0);

    CSerialDevice device;
    // A speed different from the 9600 set above, so that afterwards B57600 can have come from this
    // Open alone.
    const auto refused = device.Open(pty.Slave(), 57600);
    ASSERT_FALSE(refused) << refused.text;
    device.Close();

    termios after{};
    ASSERT_EQ(::tcgetattr(view.Get(), &after), 0);
    EXPECT_EQ(after.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(::cfgetispeed(&after), B57600);
    // Starts at 1 so that the value has to be written by the ioctl to pass.
    int exclusive = 1;
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);
}

#if defined(LOADER_HAS_NO_ROOM_FOR_THREADS)
// A reader the system has no room for: the open fails with the system's own
// reason and leaves the device as it found it (a fresh pty: cooked), held by
// nobody; with room again the next open takes it.
TEST(SerialDeviceNoRoom, TheOpenGivesTheSystemsReasonAndLeavesTheDevice) {
    Pty pty;
    Fd view(pty.OpenSlave());
    ASSERT_GE(view.Get(), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(view.Get(), &before), 0);
    CSerialDevice device;
    SerialError refused;
    {
        // Lives in a block of its own so that threads can be started again before the second Open.
        const NoRoomForThreads noRoom;
        refused = device.Open(pty.Slave(), 115200);
    }
    EXPECT_EQ(refused.kind, SerialErrorKind::Failed);
    // EAGAIN is what starting a thread gives when the system lacks the resources; the text must
    // carry the same reason along with the device's path.
    EXPECT_EQ(refused.code, EAGAIN);
    EXPECT_NE(refused.text.find("cannot watch " + pty.Slave() + ": " + std::strerror(EAGAIN)),
              std::string::npos)
        << refused.text;

    termios after{};
    ASSERT_EQ(::tcgetattr(view.Get(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    int exclusive = 1;
    EXPECT_EQ(::ioctl(view.Get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // Taking the lock proves that the failed Open kept none. It is given back right after, as the
    // second Open would otherwise meet the test's own lock.
    EXPECT_EQ(::flock(view.Get(), LOCK_EX | LOCK_NB), 0);
    ::flock(view.Get(), LOCK_UN);

    refused = device.Open(pty.Slave(), 115200);
    EXPECT_FALSE(refused) << refused.text;
}
#endif

// A receiver that takes nothing more (the line held or never read). The
// Windows port's rule: 19200/baud ms a byte, so 1 ms a byte at 19200 and no
// bound from 38400 on; a write without a bound ends with the load: Close or
// the device going away end it at once.
enum class HeldEnd { Bound, Close, HangUp };

// A speed and what is to end the stuck write. At 19200 baud the rule gives 19200/19200 = 1 ms a
// byte, so 2000 bytes are bounded at 2000 ms.
struct HeldCase {
    const char* name;
    unsigned baud;
    HeldEnd end;
    milliseconds bound; // of a 2000-byte write; only for HeldEnd::Bound
};

class SerialDeviceHeldWrite : public ::testing::TestWithParam<HeldCase> {};

TEST_P(SerialDeviceHeldWrite, EndsAtItsBoundOrWithTheLoad) {
    const HeldCase& c = GetParam();
    constexpr std::uint32_t kBytes = 2000;
    Pty pty;
    Fd filler(pty.OpenSlave());
    CSerialDevice device;
    const auto refused = device.Open(pty.Slave(), c.baud);
    ASSERT_FALSE(refused) << refused.text;
    // Filled after the device is open and with the master reading nothing, so the write below
    // finds no room and has to wait.
    FillLine(filler.Get());
    const std::vector<std::uint8_t> block(kBytes, 0xA5);

    std::atomic<bool> returned{false};
    // written and ended are plain variables: they are read after join, which orders the accesses.
    // returned is looked at while the thread still runs and so must be atomic.
    std::int32_t written = -1;
    Clock::time_point ended;
    const auto start = Clock::now();
    std::thread writer([&] {
        written = device.Write(block.data(), kBytes);
        ended = Clock::now();
        returned = true;
    });
    if (c.end == HeldEnd::Bound) {
        writer.join();
        EXPECT_LT(written, static_cast<std::int32_t>(kBytes));
        // For the 2000 ms bound the write must last from 1950 ms to just under 2500 ms: it neither
        // gives up early nor goes on waiting.
        EXPECT_GE(ended - start, c.bound - milliseconds(50));
        EXPECT_LT(ended - start, c.bound + milliseconds(500));
        // No spell of failing writes follows: once the line takes bytes again
        // the next write goes through.
        pty.Drain();
        const auto again = Clock::now();
        // The emptied line has room for the block, so the write completes although nobody reads
        // it.
        EXPECT_EQ(device.Write(block.data(), kBytes), static_cast<std::int32_t>(kBytes));
        EXPECT_LT(Since(again), milliseconds(500));
        return;
    }
    // Longer than any bound the line ever had (1000 ms plus 19200/baud a byte).
    std::this_thread::sleep_for(milliseconds(2500));
    // EXPECT and not ASSERT: a fatal return here would destroy a thread that is still joinable,
    // and that ends the whole program.
    EXPECT_FALSE(returned) << "a write at " << c.baud << " baud gave up by itself";
    const auto endedAt = Clock::now();
    // Close comes from this thread while Write is still running in the other, so the device has to
    // bear both at once and Close must wake the writer.
    if (c.end == HeldEnd::Close)
        device.Close();
    else
        pty.CloseMaster();
    writer.join();
    EXPECT_LT(written, static_cast<std::int32_t>(kBytes));
    EXPECT_LT(ended - endedAt, milliseconds(500));
    if (c.end == HeldEnd::Close) {
        // On a closed device a write takes nothing and says so with 0.
        EXPECT_EQ(device.Write(block.data(), 1), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceHeldWrite,
                         ::testing::Values(HeldCase{"BoundAt19200", 19200, HeldEnd::Bound,
                                                    milliseconds(2000)},
                                           HeldCase{"CloseAt38400", 38400, HeldEnd::Close, {}},
                                           HeldCase{"CloseAt115200", 115200, HeldEnd::Close, {}},
                                           HeldCase{"HangUpAt57600", 57600, HeldEnd::HangUp, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The receiver's end goes away. With the handler calling Close itself too.
class SerialDeviceHangUp : public ::testing::TestWithParam<bool> {};

TEST_P(SerialDeviceHangUp, ReportedOnceWithoutSpinning) {
    const bool closeInHandler = GetParam();
    Pty pty;
    CSerialDevice device;
    // Atomic because the handler can run while this thread polls the count.
    std::atomic<int> calls{0};
    device.SetGoneHandler([&] {
        ++calls;
        // Here Close is called from inside the device's own callback, so it must not wait for that
        // callback to end.
        if (closeInHandler)
            device.Close();
    });
    const auto refused = device.Open(pty.Slave(), 57600);
    ASSERT_FALSE(refused) << refused.text;
    EXPECT_FALSE(device.IsHungUp());

    pty.CloseMaster();
    // Waits for both the flag and the call, as either may be seen first; after 3 seconds the
    // assertions below report which is missing.
    for (const auto end = Clock::now() + milliseconds(3000);
         !(device.IsHungUp() && calls > 0) && Clock::now() < end;)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(device.IsHungUp());
    EXPECT_EQ(calls, 1);

    // poll reports a hung-up descriptor at once, every time. A reader that kept polling it would
    // burn close to 500 ms of CPU in this half second; under 50 ms are allowed.
    const auto cpuBefore = ProcessCpuTime();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_LT(ProcessCpuTime() - cpuBefore, milliseconds(50));

    EXPECT_EQ(device.Write("x", 1), 0);
    device.Close();
    // Closing again must do nothing, and neither Close may count as another loss of the device:
    // calls stays at 1. In the ClosesDevice case the handler has already closed it as well.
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
    const auto refused = device.Open(pty.Slave(), 38400);
    ASSERT_FALSE(refused) << refused.text;

    // Set by the waiting thread and read after join, so it needs no lock.
    milliseconds waited{};
    std::thread waiter([&] {
        const auto start = Clock::now();
        device.WaitForInput(5000);
        waited = Since(start);
    });
    // Gives the waiter time to fall asleep, so that the event has to wake it.
    std::this_thread::sleep_for(milliseconds(100));
    if (bytesArrive) {
        EXPECT_EQ(::write(pty.Master(), "abc", 3), 3);
    } else {
        device.Close();
    }
    waiter.join();
    // Well below the 5000 ms time-out, so a wait that merely ran out cannot pass.
    EXPECT_LT(waited, milliseconds(2000));
    if (bytesArrive) {
        // The wake-up must come with the bytes already in the queue, because a reader takes them
        // from there next.
        EXPECT_GT(device.m_QueueRead.GetCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SerialDevice, SerialDeviceWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bytes" : "Close"; });

// A reader that has used one wake-up inside a frame waits again: from Close
// to the next Open every wait returns at once, and after it waits sleep again.
TEST(SerialDeviceWait, ClosedUntilTheNextOpen) {
    Pty pty;
    CSerialDevice device;
    auto refused = device.Open(pty.Slave(), 38400);
    ASSERT_FALSE(refused) << refused.text;
    device.Close();
    // Three waits without a time-out of the test's own: a single wake-up left over from Close
    // would release the first and leave the second asleep.
    auto waits = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i)
            device.WaitForInput();
    });
    ASSERT_EQ(waits.wait_for(std::chrono::seconds(3)), std::future_status::ready)
        << "a wait on a closed device sleeps";

    refused = device.Open(pty.Slave(), 38400);
    ASSERT_FALSE(refused) << refused.text;
    // The bytes come 200 ms late on purpose. If the closed state outlived the second Open, the
    // wait below would return at once and find the queue empty.
    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(::write(pty.Master(), "abc", 3), 3);
    });
    device.WaitForInput(5000);
    EXPECT_GT(device.m_QueueRead.GetCount(), 0) << "the wait returned before the bytes came";
    // Joined before the device and the pty go away, since the thread writes to the master.
    sender.join();
    device.Close();
}

} // namespace
