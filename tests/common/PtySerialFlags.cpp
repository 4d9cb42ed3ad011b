// Preloaded into a loader in the test bed: a pseudo-terminal has no serial
// driver behind it, so TIOCGSERIAL and TIOCSSERIAL fail there (ENOTTY). Here
// they answer on a pty slave as a USB serial driver (ftdi_sio) answers a user
// without CAP_SYS_ADMIN: the port's serial_struct with the flags it keeps
// from one open to the next, and of a change only the flags any user may set
// (ASYNC_USR_MASK, among them ASYNC_LOW_LATENCY); any other change is EPERM.
// The flags live in a file per pty in the folder PTY_SERIAL_FLAGS_DIR names
// (sim/SerialFlagsRecord.h), a line for every change taken, which the
// simulator's USB adapter follows and tests read. Without that variable,
// every request, and every real serial device, goes to the C library.
#include "SerialFlagsRecord.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <linux/tty_flags.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

// What usb-serial reports of a port besides its flags; the close times are
// the tty port's defaults (0.5 s and 30 s, in hundredths of a second).
constexpr int kFifoSize = 64;
constexpr int kBaudBase = 3000000;
constexpr unsigned short kCloseDelay = 50;
constexpr unsigned short kClosingWait = 3000;

// The record of this pty slave, or empty when fd is none (or no folder is named).
std::string RecordOf(int fd) {
    const char* dir = std::getenv("PTY_SERIAL_FLAGS_DIR");
    struct stat st {};
    if (!dir || *dir == '\0' || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) ||
        major(st.st_rdev) < 136 || major(st.st_rdev) > 143)
        return {};
    return SerialFlagsRecordPath(dir, st.st_rdev);
}

serial_struct PortInfo(std::uint32_t flags, int line) {
    serial_struct info{};
    info.type = PORT_16654; // what usb-serial reports for every port
    info.line = line;
    info.flags = static_cast<int>(flags);
    info.xmit_fifo_size = kFifoSize;
    info.baud_base = kBaudBase;
    info.close_delay = kCloseDelay;
    info.closing_wait = kClosingWait;
    return info;
}

int Fail(int err) {
    errno = err;
    return -1;
}

int SetFlags(const std::string& record, const serial_struct* wanted) {
    const std::uint32_t flags = ReadSerialFlags(record);
    const auto asked = static_cast<std::uint32_t>(wanted->flags);
    if (((asked ^ flags) & ~static_cast<std::uint32_t>(ASYNC_USR_MASK)) != 0 ||
        wanted->close_delay != kCloseDelay || wanted->closing_wait != kClosingWait)
        return Fail(EPERM);
    const std::uint32_t taken = (flags & ~static_cast<std::uint32_t>(ASYNC_USR_MASK)) |
                                (asked & static_cast<std::uint32_t>(ASYNC_USR_MASK));
    const int out = open(record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return Fail(EIO);
    // One write of one line: a reader sees the line whole or not at all.
    const std::string line = SerialFlagsLine(taken);
    const bool written = write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(out);
    return written ? 0 : Fail(EIO);
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static const IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        const std::string record = RecordOf(fd);
        if (!record.empty()) {
            if (!arg)
                return Fail(EFAULT);
            if (request == TIOCSSERIAL)
                return SetFlags(record, static_cast<const serial_struct*>(arg));
            struct stat st {};
            fstat(fd, &st);
            *static_cast<serial_struct*>(arg) =
                PortInfo(ReadSerialFlags(record), static_cast<int>(minor(st.st_rdev)));
            return 0;
        }
    }
    return next(fd, request, arg);
}
