// qpkload's system side on Linux (qpkload/Platform.h).
#include "qpkload/Platform.h"

#include "StopSignals.h"
#include "base/ThreadStart.h"
#include "base/posix/Descriptor.h"
#include "qpkload/OutputQueue.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

void OpenClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

void PrepareForManyLines() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    pthread_attr_t small;
    if (::pthread_getattr_default_np(&small) != 0)
        return;
    if (::pthread_attr_setstacksize(&small, kLineThreadStackBytes) == 0)
        ::pthread_setattr_default_np(&small);
    ::pthread_attr_destroy(&small);
}

bool OutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

int TerminalRows() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_row;
    return 0;
}

// Ctrl-C, SIGTERM, a closed terminal, every other signal that would end the
// process (StopSignals.h) and a resized terminal come as reads of a signalfd;
// another thread wakes the loop through an eventfd.
struct CMainWait::State {
    CFd signalFd;
    CFd wakeFd;
};

CMainWait::CMainWait() : m_state(std::make_unique<State>()) {}
CMainWait::~CMainWait() = default;

bool CMainWait::Setup(std::string& error) {
    sigset_t handled = StopSignals();
    sigaddset(&handled, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout must not end a load unfinished
    m_state->signalFd.Reset(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    m_state->wakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_state->signalFd.IsValid() && m_state->wakeFd.IsValid())
        return true;
    error = std::string("cannot set up: ") + std::strerror(errno);
    return false;
}

unsigned CMainWait::Wait(int timeoutMs) {
    pollfd fds[2] = {{m_state->signalFd.Get(), POLLIN, 0}, {m_state->wakeFd.Get(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0)
        return kNothing;
    unsigned woken = kNothing;
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        while (::read(m_state->signalFd.Get(), &info, sizeof info) ==
               static_cast<ssize_t>(sizeof info))
            woken |= info.ssi_signo == SIGWINCH ? kResize : kStop;
    }
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(m_state->wakeFd.Get(), &count, sizeof count);
        (void)ignored;
    }
    return woken | TakeAsked();
}

void CMainWait::Wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_state->wakeFd.Get(), &one, sizeof one);
    (void)ignored;
}

void CMainWait::FlushOutput(COutputQueue& output) {
    // The devices are restored by now; the output may wait for a terminal
    // that takes none (Ctrl-S) until it does, or until a signal gives up on
    // it. A resize is no reason to.
    if (m_state->signalFd.IsValid()) {
        const sigset_t stop = StopSignals();
        ::signalfd(m_state->signalFd.Get(), &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    output.Flush(m_state->signalFd.Get());
}
