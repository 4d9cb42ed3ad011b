#include "qpkload/OutputQueue.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace {

struct Chunk {
    int fd;
    std::string bytes;
};

// Blocks for as long as the descriptor does. A closed pipe or a terminal that
// hung up takes nothing any more: what is left goes.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Another program sharing the descriptor made it non-blocking.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace

struct COutputQueue::State {
    State(int out, int err)
        : outFd(out), errFd(err), drainedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (drainedFd >= 0)
            ::close(drainedFd);
    }

    const int outFd;
    const int errFd;
    const int drainedFd; // readable after the writer wrote all it was given
    std::mutex lock;
    std::condition_variable work;
    std::deque<Chunk> chunks;
    std::string redraw;
    bool hasRedraw = false;
    bool writing = false; // bytes taken from the queue are not all out yet
    bool stopping = false;
    bool gaveUp = false;

    bool DrainedLocked() const { return chunks.empty() && !hasRedraw && !writing; }

    // Consecutive chunks for the same descriptor go out in one write.
    Chunk TakeLocked() {
        if (chunks.empty()) {
            hasRedraw = false;
            return {outFd, std::move(redraw)};
        }
        Chunk next = std::move(chunks.front());
        chunks.pop_front();
        while (!chunks.empty() && chunks.front().fd == next.fd) {
            next.bytes += chunks.front().bytes;
            chunks.pop_front();
        }
        return next;
    }

    void WriterLoop() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            work.wait(hold, [this] { return !chunks.empty() || hasRedraw || stopping; });
            if (chunks.empty() && !hasRedraw)
                return;
            const Chunk next = TakeLocked();
            writing = true;
            hold.unlock();
            WriteAll(next.fd, next.bytes);
            hold.lock();
            writing = false;
            if (DrainedLocked()) {
                const std::uint64_t one = 1;
                ssize_t ignored = ::write(drainedFd, &one, sizeof one);
                (void)ignored;
            }
        }
    }
};

COutputQueue::COutputQueue(int outFd, int errFd) : m_state(std::make_shared<State>(outFd, errFd)) {
    // The writer takes no signal: they are the main loop's to read, and one
    // delivered to a thread that does not block it would end the process
    // with the device still raw.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        m_writer = std::thread([state = m_state] { state->WriterLoop(); });
    } catch (const std::system_error&) {
        // No thread: the output is written by the caller, as plain stdio would.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

COutputQueue::~COutputQueue() {
    bool gaveUp = false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->stopping = true;
        gaveUp = m_state->gaveUp;
    }
    m_state->work.notify_all();
    if (!m_writer.joinable())
        return;
    if (gaveUp)
        m_writer.detach(); // it may be blocked for good; it owns its share of the state
    else
        m_writer.join();
}

void COutputQueue::Print(std::string bytes) {
    if (!m_writer.joinable()) {
        WriteAll(m_state->outFd, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->hasRedraw = false;
        m_state->redraw.clear();
        m_state->chunks.push_back({m_state->outFd, std::move(bytes)});
    }
    m_state->work.notify_one();
}

void COutputQueue::Redraw(std::string bytes) {
    if (!m_writer.joinable()) {
        WriteAll(m_state->outFd, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->hasRedraw = true;
        m_state->redraw = std::move(bytes);
    }
    m_state->work.notify_one();
}

void COutputQueue::PrintError(std::string bytes) {
    if (!m_writer.joinable()) {
        WriteAll(m_state->errFd, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->chunks.push_back({m_state->errFd, std::move(bytes)});
    }
    m_state->work.notify_one();
}

bool COutputQueue::Flush(int giveUpFd) {
    if (!m_writer.joinable())
        return true;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
        }
        // Without its eventfd the writer cannot tell; look again now and then.
        const int timeoutMs = m_state->drainedFd >= 0 ? -1 : 50;
        pollfd fds[2] = {{m_state->drainedFd, POLLIN, 0}, {giveUpFd, POLLIN, 0}};
        if (::poll(fds, giveUpFd >= 0 ? 2 : 1, timeoutMs) < 0 && errno != EINTR)
            return false;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            ssize_t ignored = ::read(m_state->drainedFd, &count, sizeof count);
            (void)ignored;
        }
        if (giveUpFd >= 0 && (fds[1].revents & POLLIN)) {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
            m_state->gaveUp = true;
            return false;
        }
    }
}
