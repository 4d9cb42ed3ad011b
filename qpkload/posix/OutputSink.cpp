// The output queue's side on Linux: blocking write() to the descriptors, an
// eventfd for "all written", poll() for it and for the descriptor that says
// to give up.
#include "qpkload/OutputSink.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct COutputSink::Impl {
    Impl() : drainedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Impl() {
        if (drainedFd >= 0)
            ::close(drainedFd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const int drainedFd; // readable after the writer wrote all it was given
};

COutputSink::COutputSink(int, int) : m_impl(std::make_unique<Impl>()) {}

COutputSink::~COutputSink() = default;

// Without its eventfd the writer cannot signal, but Flush looks again now and
// then (WaitDrained), so a writer is still worth having.
bool COutputSink::CanTellDrained() const {
    return true;
}

// A closed pipe or a terminal that hung up takes nothing any more: what is
// left goes.
std::string COutputSink::Write(int fd, const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Another program sharing the descriptor made it non-blocking.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else if (n == 0) {
            return "nothing was written";
        } else if (errno != EINTR) {
            return std::strerror(errno);
        }
    }
    return std::string();
}

void COutputSink::Drained() const {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_impl->drainedFd, &one, sizeof one);
    (void)ignored;
}

COutputSink::EWoken COutputSink::WaitDrained(COutputQueue::GiveUp giveUpFd) const {
    const int drainedFd = m_impl->drainedFd;
    // Without its eventfd the writer cannot tell; look again now and then.
    const int timeoutMs = drainedFd >= 0 ? -1 : 50;
    pollfd fds[2] = {{drainedFd, POLLIN, 0}, {giveUpFd, POLLIN, 0}};
    if (::poll(fds, giveUpFd >= 0 ? 2 : 1, timeoutMs) < 0 && errno != EINTR)
        return EWoken::Failed;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(drainedFd, &count, sizeof count);
        (void)ignored;
    }
    if (giveUpFd >= 0 && (fds[1].revents & POLLIN))
        return EWoken::GiveUp;
    return EWoken::Again;
}

struct COutputSink::CWriterStart::Saved {
    sigset_t before;
};

// The writer takes no signal: they are the main loop's to read, and one
// delivered to a thread that does not block it would end the process with
// the device still raw.
COutputSink::CWriterStart::CWriterStart() : m_saved(std::make_unique<Saved>()) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &m_saved->before);
}

COutputSink::CWriterStart::~CWriterStart() {
    ::pthread_sigmask(SIG_SETMASK, &m_saved->before, nullptr);
}
