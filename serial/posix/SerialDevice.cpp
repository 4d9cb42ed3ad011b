#include "SerialDevice.h"

#include "DeviceLock.h"
#include "UserTerminal.h"
#include "base/ShownName.h"
#include "base/ThreadStart.h"
#include "serial/LineSpeeds.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

SerialError Refuse(SerialErrorKind kind, int code, std::string text) {
    SerialError error;
    error.kind = kind;
    error.code = code;
    error.text = std::move(text);
    return error;
}

// "cannot WHAT NAME: reason" for a call that failed with err.
SerialError Failed(int err, const std::string& what, const std::string& path) {
    return Refuse(SerialErrorKind::Failed, err,
                  "cannot " + what + " " + ShownName(path) + ": " + std::strerror(err));
}

// The device's group is the one that grants access (dialout on most systems).
std::string PermissionText(const std::string& path) {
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

SerialError FromErrno(int err, const std::string& path) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return Refuse(SerialErrorKind::NotFound, err, ShownName(path) + " does not exist");
    case ENXIO:
    case ENODEV:
        return Refuse(SerialErrorKind::NotFound, err,
                      ShownName(path) + " has no device behind it (unplugged?)");
    case EACCES:
    case EPERM:
        return Refuse(SerialErrorKind::NoPermission, err, PermissionText(path));
    default:
        return Failed(err, "open", path);
    }
}

SerialError SpeedRefused(int err, const std::string& path, unsigned baud) {
    return Refuse(SerialErrorKind::BadSpeed, err,
                  ShownName(path) + " does not accept " + std::to_string(baud) + " baud");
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

std::unique_ptr<ISerialLine> MakeSerialLine() {
    return std::make_unique<CSerialDevice>();
}

CSerialDevice::~CSerialDevice() {
    Close();
}

void CSerialDevice::SetLockDirectory(std::string dir) {
    std::lock_guard<std::mutex> closing(m_closeMutex);
    m_lockDir = std::move(dir);
}

void CSerialDevice::SetGoneHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(m_handlerMutex);
    m_onGone = std::move(handler);
}

void CSerialDevice::SetRestoreOnClose(bool restore) {
    std::lock_guard<std::mutex> closing(m_closeMutex);
    m_bRestoreOnClose = restore;
}

bool CSerialDevice::OnReaderThread() const {
    return m_readerId.load() == std::this_thread::get_id();
}

SerialError CSerialDevice::Open(const std::string& path, unsigned baud) {
    if (OnReaderThread()) // it would wait for itself to end
        return Refuse(SerialErrorKind::Failed, 0,
                      "cannot open " + ShownName(path) + " from the gone handler");
    std::lock_guard<std::mutex> closing(m_closeMutex);
    CloseLocked(false);

    const speed_t speed = SpeedCode(baud);
    struct stat st {};
    if (SerialError error = CheckBeforeOpening(path, baud, st))
        return error;
    CFd fd;
    CDeviceLock lock;
    if (SerialError error = OpenExclusive(path, st, fd, lock))
        return error;
    if (SerialError error = MakeRaw(fd.Get(), path, speed, baud))
        return error;
    CFd wakeRead, wakeWrite;
    if (SerialError error = StartReader(path, fd.Get(), wakeRead, wakeWrite)) {
        Restore(fd.Get());
        return error;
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

// Before opening: an open alone may reset a receiver another program is
// talking to (DTR), so a lock file is honoured first.
SerialError CSerialDevice::CheckBeforeOpening(const std::string& path, unsigned baud,
                                              struct stat& st) const {
    const std::string shown = ShownName(path);
    if (SerialError error = CheckLineSpeed(baud))
        return error;
    if (::stat(path.c_str(), &st) != 0)
        return FromErrno(errno, path);
    if (!S_ISCHR(st.st_mode))
        return Refuse(SerialErrorKind::NotASerialDevice, 0, shown + " is not a serial device");
    if (const std::string role = UserTerminalRole(st); !role.empty())
        return Refuse(SerialErrorKind::UsersTerminal, 0,
                      shown + " is " + role + ", not a serial line to a receiver");
    std::string lockFile;
    if (const pid_t pid = UucpLockHolder(path, m_lockDir, lockFile))
        return Refuse(SerialErrorKind::InUse, 0, InUseDetail(path, pid, lockFile));
    return {};
}

// Opens the tty and takes it for ourselves (flock, TIOCEXCL). Until the
// descriptor is kept, a failure lets it go with its owners.
SerialError CSerialDevice::OpenExclusive(const std::string& path, const struct stat& st, CFd& fd,
                                         CDeviceLock& lock) {
    fd.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        const int err = errno;
        if (err == EBUSY) // another holder set TIOCEXCL
            return Refuse(SerialErrorKind::InUse, err, ExclusiveDetail(path, FlockHolder(st)));
        return FromErrno(err, path);
    }
    if (!::isatty(fd.Get()))
        return Refuse(SerialErrorKind::NotASerialDevice, errno,
                      ShownName(path) + " is not a serial device");
    // Root passes another holder's TIOCEXCL: ask for it.
    int exclusive = 0;
    if (::ioctl(fd.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive)
        return Refuse(SerialErrorKind::InUse, 0, ExclusiveDetail(path, FlockHolder(fd.Get())));
    if (!lock.Lock(fd.Get())) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            return Refuse(SerialErrorKind::InUse, err, InUseDetail(path, FlockHolder(fd.Get())));
        return Failed(err, "lock", path);
    }
    if (!lock.MakeExclusive())
        return Failed(errno, "open exclusively", path);
    return {};
}

// Keeps the settings found (m_saved), then raw 8N1 at the speed, checked on
// what the driver took; low latency asked of a USB adapter. A failure after
// the settings were read puts them back.
SerialError CSerialDevice::MakeRaw(int fd, const std::string& path, speed_t speed, unsigned baud) {
    if (::tcgetattr(fd, &m_saved) != 0)
        return Failed(errno, "read the settings of", path);
    SerialError error;
    const termios raw = RawSettings(m_saved, speed);
    termios got{};
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        error = err == EINVAL ? SpeedRefused(err, path, baud) : Failed(err, "set up", path);
    } else if (::tcgetattr(fd, &got) != 0) {
        error = Failed(errno, "read the settings of", path);
    } else if (::cfgetispeed(&got) != speed || ::cfgetospeed(&got) != speed) {
        error = SpeedRefused(0, path, baud);
    } else if (!SettingsTook(got)) {
        error =
            Refuse(SerialErrorKind::Failed, 0, ShownName(path) + " did not take raw 8N1 settings");
    }
    if (error) {
        Restore(fd);
        return error;
    }
    m_lowLatency.Ask(fd);
    ::tcflush(fd, TCIOFLUSH); // nothing of an earlier line belongs to this one
    return {};
}

// The wake pipe, and the reader on the device. Nothing of the line before
// wakes this one's reader.
SerialError CSerialDevice::StartReader(const std::string& path, int fd, CFd& wakeRead,
                                       CFd& wakeWrite) {
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return Failed(errno, "open", path);
    wakeRead.Reset(wake[0]);
    wakeWrite.Reset(wake[1]);
    m_QueueRead.Clear();
    m_signal.Reopen();
    m_bClosing.store(false);
    m_bHungUp.store(false, std::memory_order_release);
    const ThreadStart started =
        StartThread(m_reader, &CSerialDevice::ReaderLoop, this, fd, wakeRead.Get());
    if (!started)
        return Refuse(SerialErrorKind::Failed, started.error.value(),
                      "cannot watch " + ShownName(path) + ": " + started.error.message());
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
    if (!onReader && m_reader.Joinable()) {
        m_reader.Join();
        m_readerId.store(std::thread::id());
    }
    if (!m_bOpen)
        return;
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        if (m_bRestoreOnClose && !m_bHungUp.load(std::memory_order_acquire))
            Restore(m_fd.Get());
        else
            ::tcflush(m_fd.Get(), TCIOFLUSH); // a held line would keep close() waiting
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
        handler = m_onGone;
    }
    if (handler)
        handler();
}
