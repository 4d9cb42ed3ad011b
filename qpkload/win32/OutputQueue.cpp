// The output queue on Windows (qpkload/OutputQueue.h). A console can stop
// taking output too (a selection in it, Pause), and a pipe nobody reads
// fills; the writer thread waits for them, the main loop does not.
#include "qpkload/OutputQueue.h"

#include "ConsoleText.h"
#include "serial/win32/Handle.h"

#include <condition_variable>
#include <deque>
#include <io.h>
#include <mutex>
#include <system_error>

namespace {

struct Chunk {
    int fd;
    std::string bytes;
};

// Where one of the C runtime's descriptors leads: a console gets the text
// through its own calls; a file or pipe gets the UTF-8 bytes with the line
// ends Windows programs write there (CR LF, as the C runtime's own output
// of this program).
struct Sink {
    explicit Sink(int fd) : handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
        DWORD mode = 0;
        console = handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    }
    HANDLE handle;
    bool console = false;
};

std::string WithCrLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out += '\r';
        out += bytes[i];
    }
    return out;
}

// Blocks for as long as the console or pipe does. One that takes nothing
// any more (closed, or its reader gone) loses what is left.
void WriteAll(const Sink& sink, const std::string& bytes) {
    if (sink.handle == INVALID_HANDLE_VALUE || sink.handle == nullptr)
        return;
    if (sink.console) {
        CConsoleText(sink.handle).Write(bytes);
        return;
    }
    const std::string out = WithCrLf(bytes);
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD written = 0;
        const DWORD piece =
            static_cast<DWORD>(out.size() - done < (1u << 20) ? out.size() - done : (1u << 20));
        if (!WriteFile(sink.handle, out.data() + done, piece, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

} // namespace

struct COutputQueue::State {
    State(int out, int err)
        : outFd(out), errFd(err), outSink(out), errSink(err),
          drained(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    const int outFd;
    const int errFd;
    const Sink outSink;
    const Sink errSink;
    const CHandle drained; // set after the writer wrote all it was given
    std::mutex lock;
    std::condition_variable work;
    std::deque<Chunk> chunks;
    std::string redraw;
    bool hasRedraw = false;
    bool writing = false; // bytes taken from the queue are not all out yet
    bool stopping = false;
    bool gaveUp = false;

    bool DrainedLocked() const { return chunks.empty() && !hasRedraw && !writing; }

    void Write(int fd, const std::string& bytes) const {
        WriteAll(fd == errFd ? errSink : outSink, bytes);
    }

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
            Write(next.fd, next.bytes);
            hold.lock();
            writing = false;
            if (DrainedLocked() && drained.IsValid())
                SetEvent(drained.Get());
        }
    }
};

COutputQueue::COutputQueue(int outFd, int errFd) : m_state(std::make_shared<State>(outFd, errFd)) {
    if (!m_state->drained.IsValid())
        return; // a writer could not tell when it is done: the caller writes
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
        m_state->Write(m_state->outFd, bytes);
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
        m_state->Write(m_state->outFd, bytes);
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
        m_state->Write(m_state->errFd, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->chunks.push_back({m_state->errFd, std::move(bytes)});
    }
    m_state->work.notify_one();
}

bool COutputQueue::Flush(void* giveUp) {
    if (!m_writer.joinable())
        return true;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
        }
        const HANDLE events[] = {m_state->drained.Get(), giveUp};
        const DWORD woken = WaitForMultipleObjects(giveUp ? 2 : 1, events, FALSE, INFINITE);
        if (woken == WAIT_FAILED)
            return false;
        const bool toldToGiveUp = giveUp && woken == WAIT_OBJECT_0 + 1;
        if (toldToGiveUp) {
            std::lock_guard<std::mutex> hold(m_state->lock);
            if (m_state->DrainedLocked())
                return true;
            m_state->gaveUp = true;
            return false;
        }
    }
}
