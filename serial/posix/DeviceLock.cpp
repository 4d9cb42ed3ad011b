/*
 * Finds the process that holds a serial device, words the message about it, and takes or drops
 * this process's own hold. UucpLockHolder goes by lock files and needs no open device; FlockHolder
 * looks for the file's device and inode numbers in the kernel's lock table. CDeviceLock needs Lock
 * before MakeExclusive, which works on the descriptor that Lock stored.
 */
#include "DeviceLock.h"

#include "base/ShownName.h"
#include "base/posix/Descriptor.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pid in a UUCP lock file: ASCII, maybe padded (HDB), or the older
// binary int. 0 when there is none.
pid_t LockFilePid(const std::string& file) {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO.
    const CFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid())
        return 0;
    char text[32] = {};
    // One byte stays unread, so the text is always zero-terminated for strtol.
    const ssize_t n = ::read(fd.Get(), text, sizeof text - 1);
    if (n <= 0)
        return 0;
    bool ascii = true;
    for (ssize_t i = 0; i < n; ++i)
        ascii = ascii && (text[i] == ' ' || text[i] == '\n' || (text[i] >= '0' && text[i] <= '9'));
    if (!ascii) {
        int binary = 0;
        // Pid 1234 as a little-endian int is D2 04 00 00, which is not text; only a file of
        // exactly an int's size is taken this way.
        if (n != static_cast<ssize_t>(sizeof binary))
            return 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool IsLiveProcess(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but
    // belongs to another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

// A lock file of ours would name this process; we create none, so only
// another process's counts.
pid_t UucpLockHolder(const std::string& path, const std::string& lockDir, std::string& lockFile) {
    // Both names are tried, as another program may have locked the device under either: for a link
    // to ttyUSB0, the link's own name and then LCK..ttyUSB0.
    std::vector<std::string> names{BaseName(path)};
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        const std::string resolved = BaseName(real);
        std::free(real);
        if (resolved != names.front())
            names.push_back(resolved);
    }
    std::vector<std::string> dirs{lockDir};
    if (lockDir.empty())
        dirs = {"/run/lock", "/var/lock"};
    for (const auto& dir : dirs) {
        for (const auto& name : names) {
            const std::string file = dir + "/LCK.." + name;
            const pid_t pid = LockFilePid(file);
            // A file left by a process that has ended does not count, and the search goes on to
            // the next candidate.
            if (pid != ::getpid() && IsLiveProcess(pid)) {
                lockFile = file;
                return pid;
            }
        }
    }
    return 0;
}

// Lines of /proc/locks read "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF";
// waiters are marked "->".
pid_t FlockHolder(const struct stat& file) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        if (std::strstr(line, "->"))
            continue;
        long pid = 0;
        unsigned maj = 0;
        unsigned min = 0;
        // An inode number takes 64 bits also where a long has 32 (armhf).
        unsigned long long ino = 0;
        // Device numbers are hexadecimal and the inode decimal: 00:19:3 is major 0, minor 25,
        // inode 3. The starred fields are skipped and not counted, hence 4.
        if (std::sscanf(line, "%*d: %*s %*s %*s %ld %x:%x:%llu", &pid, &maj, &min, &ino) == 4 &&
            maj == major(file.st_dev) && min == minor(file.st_dev) && ino == file.st_ino && pid > 0)
            holder = static_cast<pid_t>(pid);
    }
    std::fclose(locks);
    return holder;
}

pid_t FlockHolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
}

std::string InUseDetail(const std::string& path, pid_t pid, const std::string& lockFile) {
    // The flock may be held through another descriptor of this same process, which must not be
    // reported as another program.
    if (pid > 0 && pid == ::getpid())
        return ShownName(path) + " is already open in this program";
    std::string detail = ShownName(path) + " is in use by another program";
    if (pid > 0 && lockFile.empty())
        detail += " (pid " + std::to_string(pid) + ")";
    else if (pid > 0)
        detail += " (pid " + std::to_string(pid) + ", lock file " + ShownName(lockFile) + ")";
    return detail;
}

// It keeps the device all the same.
std::string ExclusiveDetail(const std::string& path, pid_t pid) {
    if (pid > 0)
        return InUseDetail(path, pid);
    return ShownName(path) +
           " is marked for exclusive use (TIOCEXCL) by a program that could not be identified";
}

CDeviceLock::CDeviceLock(CDeviceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_bExclusive(std::exchange(other.m_bExclusive, false)) {}

CDeviceLock& CDeviceLock::operator=(CDeviceLock&& other) noexcept {
    // The hold being replaced goes first, since its descriptor number is overwritten next. The
    // source is left empty, so its destructor releases nothing.
    Release();
    m_fd = std::exchange(other.m_fd, -1);
    m_bExclusive = std::exchange(other.m_bExclusive, false);
    return *this;
}

bool CDeviceLock::Lock(int fd) {
    Release();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Stored only once the flock is held: after a failure Release has nothing to undo, and errno
    // is still that of flock.
    m_fd = fd;
    return true;
}

bool CDeviceLock::MakeExclusive() {
    m_bExclusive = m_fd >= 0 && ::ioctl(m_fd, TIOCEXCL) == 0;
    return m_bExclusive;
}

void CDeviceLock::Release() {
    if (m_fd < 0)
        return;
    // Must run while the descriptor is still open, so the owner releases the hold before closing.
    // TIOCEXCL is cleared only if it was set here, and a second Release does nothing.
    if (m_bExclusive)
        ::ioctl(m_fd, TIOCNXCL);
    ::flock(m_fd, LOCK_UN);
    m_fd = -1;
    m_bExclusive = false;
}
