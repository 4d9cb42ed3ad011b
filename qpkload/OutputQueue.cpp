#include "qpkload/OutputQueue.h"

#include "OutputSink.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace {

struct Chunk {
    int fd;
    std::string bytes;
};

} // namespace

struct COutputQueue::State {
    State(int out, int err) : outFd(out), errFd(err), sink(out, err) {}

    const int outFd;
    const int errFd;
    const COutputSink sink;
    std::mutex lock;
    std::condition_variable work;
    std::deque<Chunk> chunks;
    std::string redraw;
    bool hasRedraw = false;
    bool writing = false; // bytes taken from the queue are not all out yet
    bool stopping = false;
    bool gaveUp = false;

    bool DrainedLocked() const { return chunks.empty() && !hasRedraw && !writing; }

    // Output lost on stdout (a full disk, a pipe whose reader has gone) is
    // said on stderr, once: a log or an event reader missing lines should
    // not go unnoticed.
    void Write(const Chunk& chunk) {
        const std::string lost = sink.Write(chunk.fd, chunk.bytes);
        if (lost.empty() || chunk.fd != outFd || lossShown.exchange(true))
            return;
        sink.Write(errFd, "qpkload: output to stdout is being lost: " + lost + "\n");
    }
    std::atomic<bool> lossShown{false};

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
            Write(next);
            hold.lock();
            writing = false;
            if (DrainedLocked())
                sink.Drained();
        }
    }
};

COutputQueue::COutputQueue(int outFd, int errFd) : m_state(std::make_shared<State>(outFd, errFd)) {
    if (!m_state->sink.CanTellDrained())
        return; // a writer could not tell when it is done: the caller writes
    const COutputSink::CWriterStart starting;
    try {
        m_writer = std::thread([state = m_state] { state->WriterLoop(); });
    } catch (const std::system_error&) {
        // No thread: the output is written by the caller, as plain stdio would.
    }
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
        m_state->Write({m_state->outFd, std::move(bytes)});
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
        m_state->Write({m_state->outFd, std::move(bytes)});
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
        m_state->Write({m_state->errFd, std::move(bytes)});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->chunks.push_back({m_state->errFd, std::move(bytes)});
    }
    m_state->work.notify_one();
}

bool COutputQueue::Flush(GiveUp giveUp) {
    if (!m_writer.joinable())
        return true;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
        }
        switch (m_state->sink.WaitDrained(giveUp)) {
        case COutputSink::EWoken::Again:
            break;
        case COutputSink::EWoken::Failed:
            return false;
        case COutputSink::EWoken::GiveUp: {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
            m_state->gaveUp = true;
            return false;
        }
        }
    }
}
