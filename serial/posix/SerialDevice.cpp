#include "SerialDevice.h"

#include "DeviceLock.h"
#include "UserTerminal.h"
#include "base/ShownName.h"
#include "serial/LineSpeeds.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kReadChunk = 2048;

// Input flags that would drop, replace, mark or act on bytes.
constexpr tcflag_t kByteAlteringInput = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t kLineDiscipline = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;

// The termios code of each line speed, in the table's order.
constexpr speed_t kSpeedCodes[] = {B19200, B38400, B57600, B115200};
static_assert(sizeof kSpeedCodes / sizeof kSpeedCodes[0] == kLineSpeedCount);

speed_t SpeedCode(unsigned baud) {
    return IsLineSpeed(baud) ? kSpeedCodes[IndexOfLineSpeed(baud)] : B0;
}

using OpenError = CSerialDevice::OpenError;
using OpenResult = CSerialDevice::OpenResult;

OpenResult Refuse(OpenError error, int sysErrno, std::string detail) {
    OpenResult result;
    result.error = error;
    result.sysErrno = sysErrno;
    result.detail = std::move(detail);
    return result;
}

// The device's group is the one that grants access (dialout on most systems).
std::string PermissionDetail(const std::string& path) {
    std::string group = "dialout";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0) {
        struct group entry {};
        struct group* found = nullptr;
        std::vector<char> names(4096);
        if (::getgrgid_r(st.st_gid, &entry, names.data(), names.size(), &found) == 0 && found)
            group = found->gr_name;
    }
    return "no permission to open " + ShownName(path) + "; add your user to the " + group +
           " group (sudo usermod -aG " + group + " $USER) and log in again";
}

OpenResult FromErrno(int err, const std::string& path) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return Refuse(OpenError::NotFound, err, ShownName(path) + " does not exist");
    case ENXIO:
    case ENODEV:
        return Refuse(OpenError::NotFound, err,
                      ShownName(path) + " has no device behind it (unplugged?)");
    case EACCES:
    case EPERM:
        return Refuse(OpenError::NoPermission, err, PermissionDetail(path));
    default:
        return Refuse(OpenError::Failed, err,
                      "cannot open " + ShownName(path) + ": " + std::strerror(err));
    }
}

// Raw 8N1 at the speed, binary both ways: whatever another program left on
// the device, no byte is taken as XON/XOFF, translated, stripped or echoed.
// The hardware handshake (CRTSCTS) and HUPCL stay as the device had them.
termios RawSettings(const termios& device, speed_t speed) {
    termios raw = device;
    ::cfmakeraw(&raw);
    raw.c_iflag &= ~kByteAlteringInput;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OLCUC | OFILL);
    raw.c_lflag &= ~kLineDiscipline;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, speed);
    ::cfsetospeed(&raw, speed);
    return raw;
}

// Linux tcsetattr succeeds when any part took: compare what matters.
bool SettingsTook(const termios& got) {
    return (got.c_iflag & kByteAlteringInput) == 0 && (got.c_oflag & OPOST) == 0 &&
           (got.c_lflag & kLineDiscipline) == 0 &&
           (got.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD)) == (CS8 | CLOCAL | CREAD) &&
           got.c_cc[VMIN] == 1 && got.c_cc[VTIME] == 0;
}

} // namespace

CSerialDevice::~CSerialDevice() {
    Close();
}

void CSerialDevice::SetLockDirectory(std::string dir) {
    std::lock_guard<std::mutex> closing(m_closeMutex);
    m_lockDir = std::move(dir);
}

void CSerialDevice::SetHangUpHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(m_handlerMutex);
    m_onHangUp = std::move(handler);
}

bool CSerialDevice::OnReaderThread() const {
    return m_readerId.load() == std::this_thread::get_id();
}

CSerialDevice::OpenResult CSerialDevice::Open(const std::string& path, unsigned baud) {
    if (OnReaderThread()) // it would wait for itself to end
        return Refuse(OpenError::Failed, 0,
                      "cannot open " + ShownName(path) + " from the hang-up handler");
    std::lock_guard<std::mutex> closing(m_closeMutex);
    CloseLocked(false);
    const std::string shown = ShownName(path);

    const speed_t speed = SpeedCode(baud);
    if (speed == B0)
        return Refuse(OpenError::BadSpeed, 0,
                      std::to_string(baud) + " baud is not offered; use " + LineSpeedsText());
    // Before opening: an open alone may reset a receiver another program is
    // talking to (DTR), so a lock file is honoured first.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FromErrno(errno, path);
    if (!S_ISCHR(st.st_mode))
        return Refuse(OpenError::NotASerialDevice, 0, shown + " is not a serial device");
    if (const std::string role = UserTerminalRole(st); !role.empty())
        return Refuse(OpenError::UsersTerminal, 0,
                      shown + " is " + role + ", not a serial line to a receiver");
    std::string lockFile;
    if (const pid_t pid = UucpLockHolder(path, m_lockDir, lockFile))
        return Refuse(OpenError::InUse, 0, InUseDetail(path, pid, lockFile));

    // Until it is ours, a failure leaves the device as it was: the hold and
    // the descriptor go with these owners.
    CFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        const int err = errno;
        if (err == EBUSY) // another holder set TIOCEXCL
            return Refuse(OpenError::InUse, err, ExclusiveDetail(path, FlockHolder(st)));
        return FromErrno(err, path);
    }
    if (!::isatty(fd.Get()))
        return Refuse(OpenError::NotASerialDevice, errno, shown + " is not a serial device");
    // Root passes another holder's TIOCEXCL: ask for it.
    int exclusive = 0;
    if (::ioctl(fd.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive)
        return Refuse(OpenError::InUse, 0, ExclusiveDetail(path, FlockHolder(fd.Get())));
    CDeviceLock lock;
    if (!lock.Lock(fd.Get())) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            return Refuse(OpenError::InUse, err, InUseDetail(path, FlockHolder(fd.Get())));
        return Refuse(OpenError::Failed, err, "cannot lock " + shown + ": " + std::strerror(err));
    }
    if (!lock.MakeExclusive()) {
        const int err = errno;
        return Refuse(OpenError::Failed, err,
                      "cannot open " + shown + " exclusively: " + std::strerror(err));
    }
    if (::tcgetattr(fd.Get(), &m_saved) != 0) {
        const int err = errno;
        return Refuse(OpenError::Failed, err,
                      "cannot read the settings of " + shown + ": " + std::strerror(err));
    }

    // From here on a failure puts the device's settings back first.
    const auto release = [this, &fd](OpenError error, int err, std::string detail) {
        Restore(fd.Get());
        return Refuse(error, err, std::move(detail));
    };
    const termios raw = RawSettings(m_saved, speed);
    if (::tcsetattr(fd.Get(), TCSANOW, &raw) != 0) {
        const int err = errno;
        if (err == EINVAL)
            return release(OpenError::BadSpeed, err,
                           shown + " does not accept " + std::to_string(baud) + " baud");
        return release(OpenError::Failed, err,
                       "cannot set up " + shown + ": " + std::strerror(err));
    }
    termios got{};
    if (::tcgetattr(fd.Get(), &got) != 0) {
        const int err = errno;
        return release(OpenError::Failed, err,
                       "cannot read the settings of " + shown + ": " + std::strerror(err));
    }
    if (::cfgetispeed(&got) != speed || ::cfgetospeed(&got) != speed)
        return release(OpenError::BadSpeed, 0,
                       shown + " does not accept " + std::to_string(baud) + " baud");
    if (!SettingsTook(got))
        return release(OpenError::Failed, 0, shown + " did not take raw 8N1 settings");
    m_lowLatency.Ask(fd.Get());
    ::tcflush(fd.Get(), TCIOFLUSH); // nothing of an earlier line belongs to this one

    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        return release(OpenError::Failed, err,
                       std::string("cannot open ") + shown + ": " + std::strerror(err));
    }
    CFd wakeRead(wake[0]);
    CFd wakeWrite(wake[1]);
    m_QueueRead.Clear();
    m_signal.Reopen(); // nothing of the line before wakes this one's reader
    m_bClosing.store(false);
    m_bHungUp.store(false, std::memory_order_release);
    try {
        m_reader = std::thread(&CSerialDevice::ReaderLoop, this, fd.Get(), wakeRead.Get());
    } catch (const std::system_error& e) {
        return release(OpenError::Failed, e.code().value(),
                       "cannot watch " + shown + ": " + e.what());
    }
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        m_fd = std::move(fd);
        m_lock = std::move(lock);
        m_wakeRead = std::move(wakeRead);
        m_wakeWrite = std::move(wakeWrite);
        m_nWriteMsPerByte = WriteTimeoutMsPerByte(baud);
    }
    m_bOpen = true;
    return {};
}

void CSerialDevice::Close() {
    const bool onReader = OnReaderThread();
    std::unique_lock<std::mutex> closing(m_closeMutex, std::defer_lock);
    if (!onReader)
        closing.lock();
    else if (!closing.try_lock())
        return; // another thread is closing; it waits for this one to end
    CloseLocked(onReader);
    // Also when the line was closed already: a load that ended after it must
    // find it closed at every wait until the next Open.
    m_signal.Close();
}

void CSerialDevice::CloseLocked(bool onReader) {
    if (m_bOpen) {
        // The byte stays in the pipe: the reader and a waiting write both see it.
        m_bClosing.store(true);
        const char stop = 1;
        while (::write(m_wakeWrite.Get(), &stop, 1) < 0 && errno == EINTR) {
        }
    }
    if (!onReader && m_reader.joinable()) {
        m_reader.join();
        m_readerId.store(std::thread::id());
    }
    if (!m_bOpen)
        return;
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        if (!m_bHungUp.load(std::memory_order_acquire))
            Restore(m_fd.Get());
        else
            ::tcflush(m_fd.Get(), TCIOFLUSH);
        m_lock.Release();
        m_fd.Reset();
        m_wakeRead.Reset();
        m_wakeWrite.Reset();
    }
    m_bOpen = false;
    m_signal.Close(); // a transfer waiting for bytes looks again, and at every wait after
}

void CSerialDevice::Restore(int fd) {
    // Pending output goes: a held line would keep close() waiting for the
    // driver's closing time (30 s by default).
    ::tcflush(fd, TCIOFLUSH);
    ::tcsetattr(fd, TCSANOW, &m_saved);
    m_lowLatency.GiveBack(fd);
}

std::int32_t CSerialDevice::Write(const void* data, std::uint32_t n) {
    std::lock_guard<std::mutex> writing(m_writeMutex);
    const int fd = m_fd.Get();
    if (fd < 0 || n == 0 || m_bClosing.load() || m_bHungUp.load(std::memory_order_acquire))
        return 0;
    // A receiver switched off may hold the handshake line for as long as it
    // likes; from 38400 baud on the write waits for it until the load ends.
    const bool bounded = m_nWriteMsPerByte > 0;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::uint64_t{m_nWriteMsPerByte} * n);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, bytes + done, n - done);
        if (r > 0) {
            done += static_cast<std::uint32_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (!(r < 0 && errno == EAGAIN))
            break; // the device went away; the reader tells
        int timeoutMs = -1;
        if (bounded) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            timeoutMs =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeRead.Get(), POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break; // Close, or the device went away
    }
    return static_cast<std::int32_t>(done);
}

void CSerialDevice::ReaderLoop(int fd, int wakeFd) {
    m_readerId.store(std::this_thread::get_id()); // before the handler can run
    std::uint8_t chunk[kReadChunk];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break; // cannot watch any more: as good as gone
        }
        if (fds[1].revents != 0)
            return; // Close
        const short events = fds[0].revents;
        if (events & POLLIN) {
            // Bytes that came before a hang-up are read first; then read
            // gives 0 or EIO.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                // A chunk that does not fit is lost, as on Windows; the frame
                // checksums and the receiver's re-request handle it.
                if (!StoreWholeChunk(m_QueueRead, chunk, static_cast<std::int32_t>(n)))
                    m_nDroppedChunks.fetch_add(1, std::memory_order_relaxed);
                m_signal.Notify();
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
        } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        break;
    }
    GoneAway(); // and stop watching: a hung-up fd is always ready
}

void CSerialDevice::GoneAway() {
    m_bHungUp.store(true, std::memory_order_release);
    m_signal.Notify();
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(m_handlerMutex);
        handler = m_onHangUp;
    }
    if (handler)
        handler();
}
