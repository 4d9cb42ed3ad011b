// Preloaded into Wine's processes in the test bed: a pseudo-terminal has no
// modem-status lines, so Wine's serial event wait fails every few
// milliseconds and never reports EV_RXCHAR. Here the modem-line requests on a
// pty slave answer as a UART with CTS, DSR and CD up would; every other
// request, and every real serial device, goes to the C library untouched.
#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

bool IsPtySlave(int fd) {
    struct stat st {};
    // Unix98 pty slaves use character majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    static const IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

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
