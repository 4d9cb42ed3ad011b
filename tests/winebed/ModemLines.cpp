// Preloaded into Wine's processes in the test bed: a pseudo-terminal has no
// modem-status lines, so Wine's serial event wait fails every few
// milliseconds and never reports EV_RXCHAR. Here the modem-line requests on a
// pty slave answer as a UART with CTS, DSR and CD up would; every other
// request, and every real serial device, goes to the C library untouched.
//
// Built for both of Wine's loaders. A 32-bit program built with 64-bit time
// (Debian's Wine for i386 is) calls the C library's __ioctl_time64, not
// ioctl: the 32-bit shim answers both names, and so must be built without
// _TIME_BITS=64, under which the header would give ioctl that other name.
#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#if defined(__USE_TIME_BITS64)
#error "build the modem-line shim without _TIME_BITS=64: it defines both ioctl and __ioctl_time64"
#endif

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

bool IsPtySlave(int fd) {
    struct stat st {};
    // Unix98 pty slaves use character majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

// Answers a modem-line request on a pty slave; passes the rest to NEXT.
int Answer(IoctlFn next, int fd, unsigned long request, void* arg) {
    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        if (IsPtySlave(fd)) {
            if (request == TIOCMGET && arg)
                *static_cast<int*>(arg) = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_DTR | TIOCM_RTS;
            return 0;
        }
        break;
    default:
        break;
    }
    return next(fd, request, arg);
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static const IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return Answer(next, fd, request, arg);
}

#if defined(__i386__)
extern "C" int __ioctl_time64(int fd, unsigned long request, ...) {
    static const IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "__ioctl_time64"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return Answer(next, fd, request, arg);
}
#endif
