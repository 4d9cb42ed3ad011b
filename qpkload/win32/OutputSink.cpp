// The output queue's side on Windows. A console can stop taking output too
// (a selection in it, Pause), and a pipe nobody reads fills; the writer
// thread waits for them, the main loop does not.
#include "qpkload/OutputSink.h"

#include "ConsoleText.h"
#include "base/win32/Handle.h"
#include "base/win32/WinText.h"

#include <io.h>

namespace {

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
// any more (a full disk, its reader gone) loses what is left: then why. A
// program started without the stream at all has chosen to see nothing.
std::string WriteAll(const Sink& sink, const std::string& bytes) {
    if (sink.handle == INVALID_HANDLE_VALUE || sink.handle == nullptr)
        return std::string();
    if (sink.console) {
        CConsoleText(sink.handle).Write(bytes);
        return std::string();
    }
    const std::string out = WithCrLf(bytes);
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD written = 0;
        const DWORD piece =
            static_cast<DWORD>(out.size() - done < (1u << 20) ? out.size() - done : (1u << 20));
        if (!WriteFile(sink.handle, out.data() + done, piece, &written, nullptr))
            return SystemMessage(GetLastError());
        if (written == 0)
            return "nothing was written";
        done += written;
    }
    return std::string();
}

} // namespace

struct COutputSink::Impl {
    Impl(int out, int err)
        : errFd(err), outSink(out), errSink(err),
          drained(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    const int errFd;
    const Sink outSink;
    const Sink errSink;
    const CHandle drained; // set after the writer wrote all it was given
};

COutputSink::COutputSink(int outFd, int errFd) : m_impl(std::make_unique<Impl>(outFd, errFd)) {}

COutputSink::~COutputSink() = default;

bool COutputSink::CanTellDrained() const {
    return m_impl->drained.IsValid();
}

std::string COutputSink::Write(int fd, const std::string& bytes) const {
    return WriteAll(fd == m_impl->errFd ? m_impl->errSink : m_impl->outSink, bytes);
}

void COutputSink::Drained() const {
    if (m_impl->drained.IsValid())
        SetEvent(m_impl->drained.Get());
}

COutputSink::EWoken COutputSink::WaitDrained(COutputQueue::GiveUp giveUp) const {
    const HANDLE events[] = {m_impl->drained.Get(), giveUp};
    const DWORD woken = WaitForMultipleObjects(giveUp ? 2 : 1, events, FALSE, INFINITE);
    if (woken == WAIT_FAILED)
        return EWoken::Failed;
    if (giveUp && woken == WAIT_OBJECT_0 + 1)
        return EWoken::GiveUp;
    return EWoken::Again;
}

// A thread on Windows takes nothing from the one starting it that the writer
// would have to be kept from.
struct COutputSink::CWriterStart::Saved {};

COutputSink::CWriterStart::CWriterStart() = default;

COutputSink::CWriterStart::~CWriterStart() = default;
