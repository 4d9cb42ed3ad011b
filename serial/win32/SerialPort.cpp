#include "SerialPort.h"

#include "ComPortName.h"
#include "ComSetup.h"
#include "base/ShownName.h"
#include "base/ThreadStart.h"
#include "base/win32/WinText.h"

namespace {

constexpr DWORD kWatchChunk = 2048;
// After a read that failed at once (a line that hung up), before the next.
constexpr DWORD kFailedReadPauseMs = 50;
// Close waits this long for the watcher; one held by its queue-full message
// box ends on its own once the box is closed.
constexpr DWORD kWatcherEndBoundMs = 2000;

// Waits for a pending operation on os; false when it failed.
bool FinishOverlapped(HANDLE hComm, OVERLAPPED& os, DWORD& transferred) {
    for (;;) {
        if (GetOverlappedResult(hComm, &os, &transferred, TRUE))
            return true;
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            return false;
    }
}

// How a read fails once the device behind the handle has gone: a USB
// adapter pulled (each adapter's driver answers with one of these; some
// abort the pending read), or, under Wine, a pseudo-terminal whose other end
// hung up (ERROR_BROKEN_PIPE). Our own cancel also aborts a read, but only
// once Close has marked the line closed.
bool MeansDeviceGone(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    case ERROR_OPERATION_ABORTED:
        return true;
    default:
        return false;
    }
}

} // namespace

// The watcher's way into the port's queue, shared with it: the port object
// may go while a watcher held by its message box still runs.
struct CSerialPort::Receiver {
    enum class Stored { Whole, Full, Closed };

    std::mutex storeLock;
    std::atomic<BOOL> connected{FALSE};
    CByteQueue* queue = nullptr;    // the port's: reached only while connected,
    CInputSignal* signal = nullptr; // under storeLock

    Stored Store(const std::uint8_t* bytes, std::int32_t n) {
        std::lock_guard<std::mutex> storing(storeLock);
        if (!connected)
            return Stored::Closed; // the line is closed: the queue is about to be cleared
        if (!StoreWholeChunk(*queue, bytes, n))
            return Stored::Full;
        signal->Notify();
        return Stored::Whole;
    }
};

// One open line, held by the port object (Open to Close), the watcher and a
// write under way; the port handle is closed when the last lets go.
struct CSerialPort::Line {
    CFileHandle comm;
    CHandle stop; // set by Close: the watcher's wait for input ends
    std::shared_ptr<Receiver> receiver;
    PortMessageHandler onMessage;
    std::function<void()> onGone;
    std::string portName;
    // What Open found, put back by Close when restore is set.
    bool restore = false;
    DCB foundState = {};
    COMMTIMEOUTS foundTimeouts = {};
    DWORD readError = 0; // the watcher's: why its last read failed

    DWORD Watch();
    // One overlapped read of exactly length bytes, waited for with the stop
    // event: the bytes read, 0 when the read's time ran out, -1 when it failed
    // or the line is closing.
    std::int32_t Read(OVERLAPPED& os, void* buffer, DWORD length);
    // What the driver holds already, up to capacity: a read waits for all it
    // asks for.
    std::int32_t ReadHeld(OVERLAPPED& os, void* buffer, DWORD capacity);
    void Raise(PortMessage message) {
        if (onMessage)
            onMessage(message, portName);
    }
};

CSerialPort::CSerialPort()
    : m_receiver(std::make_shared<Receiver>()), m_hComm(INVALID_HANDLE_VALUE),
      m_bConnected(m_receiver->connected), m_osWrite(), m_nPortNumber(0) {
    m_receiver->queue = &m_QueueRead;
    m_receiver->signal = &m_inputSignal;
}

CSerialPort::~CSerialPort() {
    Close();
}

bool CSerialPort::WatcherRunning() const {
    return m_hWatchThread.IsValid() &&
           WaitForSingleObject(m_hWatchThread.Get(), 0) == static_cast<DWORD>(WAIT_TIMEOUT);
}

std::unique_ptr<ISerialLine> MakeSerialLine() {
    return std::make_unique<CSerialPort>();
}

BOOL CSerialPort::Open(std::string portName, std::uint32_t baudRate, std::uint16_t portNumber) {
    return OpenPort(portName, portName, baudRate, portNumber) ? FALSE : TRUE;
}

SerialError CSerialPort::Open(const std::string& name, unsigned baud) {
    if (SerialError error = CheckLineSpeed(baud))
        return error;
    return OpenPort(ComOpenName(name), name, baud, static_cast<std::uint16_t>(ComPortNumber(name)));
}

SerialError CSerialPort::OpenPort(const std::string& openName, const std::string& name,
                                  std::uint32_t baudRate, std::uint16_t portNumber) {
    std::lock_guard<std::mutex> closing(m_closeLock);
    m_nPortNumber = portNumber;
    m_bConnected = FALSE;
    m_setupWarning.clear();
    auto line = std::make_shared<Line>();
    if (SerialError error = MakeEvents(*line, name))
        return error;
    m_strPortName = openName;
    if (SerialError error = OpenHandle(*line, openName, name))
        return error;
    if (SerialError error = SetUp(*line, baudRate, name))
        return error; // the line goes, and the port with it
    return StartWatcher(line, name);
}

// The write record's event, and the line's stop event. The previous watcher
// must have ended: the queue has one producer.
SerialError CSerialPort::MakeEvents(Line& line, const std::string& name) {
    if (WatcherRunning())
        return ComOpenRefusal(ERROR_BUSY, name);
    m_hWatchThread.Reset();
    m_osWrite = OVERLAPPED{};
    m_writeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_writeEvent.IsValid())
        return ComOpenRefusal(GetLastError(), name);
    m_osWrite.hEvent = m_writeEvent.Get();
    line.stop.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!line.stop.IsValid())
        return ComOpenRefusal(GetLastError(), name);
    return {};
}

SerialError CSerialPort::OpenHandle(Line& line, const std::string& openName,
                                    const std::string& name) {
    line.comm.Reset(CreateFileA(openName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!line.comm.IsValid())
        return ComOpenRefusal(GetLastError(), name);
    return {};
}

// What the port had, for Close to put back; then its set-up and its line
// settings (ComSetup.h). Time-outs the driver refused are a warning.
SerialError CSerialPort::SetUp(Line& line, std::uint32_t baudRate, const std::string& name) {
    const HANDLE hComm = line.comm.Get();
    line.foundState.DCBlength = sizeof line.foundState;
    line.restore = m_bRestoreOnClose && GetCommState(hComm, &line.foundState) &&
                   GetCommTimeouts(hComm, &line.foundTimeouts);
    if (const DWORD refused = PrepareComPort(hComm, baudRate))
        m_setupWarning = TimeoutsRefusedWarning(refused, name);
    SerialError error = ApplyLineSettings(hComm, baudRate, name);
    if (error && line.restore)
        SetCommTimeouts(hComm, &line.foundTimeouts);
    return error;
}

SerialError CSerialPort::StartWatcher(const std::shared_ptr<Line>& line, const std::string& name) {
    line->receiver = m_receiver;
    line->onMessage = m_onMessage;
    line->onGone = m_onGone;
    line->portName = m_strPortName;
    m_QueueRead.Clear(); // nothing of an earlier line belongs to this one
    m_inputSignal.Reopen();
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        m_line = line;
        m_hComm = line->comm.Get();
    }
    m_bConnected = TRUE; // before the watcher starts: it runs while this is set
    // The watcher's own reference, handed over with the thread.
    auto* watched = new std::shared_ptr<Line>(line);
    const HANDLE hThread = CreateThread(nullptr, kLineThreadStackBytes, ThreadWatchComm, watched,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!hThread) {
        const DWORD error = GetLastError();
        delete watched;
        CloseLocked();
        return {SerialErrorKind::Failed, static_cast<int>(error),
                "cannot watch " + ShownName(name) + ": " + SystemMessage(error)};
    }
    m_hWatchThread.Reset(hThread);
    return {};
}

void CSerialPort::Close() {
    std::lock_guard<std::mutex> closing(m_closeLock);
    CloseLocked();
}

void CSerialPort::CloseLocked() {
    std::shared_ptr<Line> line;
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        line = std::move(m_line); // no write starts from here on
        m_hComm = INVALID_HANDLE_VALUE;
    }
    if (!line) {
        // A load ended after its line had closed must still find it closed.
        m_inputSignal.Close();
        return;
    }
    {
        std::lock_guard<std::mutex> storing(m_receiver->storeLock);
        m_bConnected = FALSE;
    }
    const HANDLE hComm = line->comm.Get();
    SetCommMask(hComm, 0);
    PurgeComm(hComm, kComPurgeAll);
    // A write held by a line that takes nothing: under Wine PurgeComm does not
    // end it, cancelling does (on Windows both do).
    CancelIoEx(hComm, nullptr);
    SetEvent(line->stop.Get());
    WaitForWatcher();
    if (line->restore) {
        SetCommState(hComm, &line->foundState);
        SetCommTimeouts(hComm, &line->foundTimeouts);
    }
    line.reset(); // the handle is closed once the watcher and a write let go too
    // Every wait of the reader returns at once until the next Open.
    m_inputSignal.Close();
}

void CSerialPort::WaitForWatcher() {
    // A gone handler that closes the port runs on the watcher itself, which
    // ends once it returns.
    if (m_hWatchThread.IsValid() && GetThreadId(m_hWatchThread.Get()) == GetCurrentThreadId())
        return;
    if (m_hWatchThread.IsValid() &&
        WaitForSingleObject(m_hWatchThread.Get(), kWatcherEndBoundMs) == WAIT_OBJECT_0)
        m_hWatchThread.Reset();
}

void CSerialPort::ClearLineErrors(HANDLE hComm) {
    DWORD errors = 0;
    ClearCommError(hComm, &errors, nullptr);
}

std::int32_t CSerialPort::Write(const void* data, std::uint32_t length) {
    std::shared_ptr<Line> line;
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        line = m_line;
        if (!line)
            return 0;
        if (!WriteFile(line->comm.Get(), data, length, &written, &m_osWrite))
            error = GetLastError();
    }
    const HANDLE hComm = line->comm.Get();
    if (error == ERROR_SUCCESS)
        return static_cast<std::int32_t>(written);
    if (error != ERROR_IO_PENDING) {
        ClearLineErrors(hComm);
        return 0;
    }
    // Ends when the line has taken it, when its time-out (19200 baud) runs
    // out, or when Close cancels it (ERROR_OPERATION_ABORTED).
    if (FinishOverlapped(hComm, m_osWrite, written))
        return static_cast<std::int32_t>(written);
    ClearLineErrors(hComm);
    return -1;
}

void CSerialPort::StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n) {
    if (m_receiver->Store(bytes, n) == Receiver::Stored::Full && m_onMessage)
        m_onMessage(PortMessage::QueueFull, m_strPortName); // the chunk is lost
}

DWORD WINAPI CSerialPort::ThreadWatchComm(LPVOID pParam) {
    const std::unique_ptr<std::shared_ptr<Line>> watched(
        static_cast<std::shared_ptr<Line>*>(pParam));
    return (*watched)->Watch();
}

DWORD CSerialPort::Line::Watch() {
    CHandle readEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!SetCommMask(comm.Get(), EV_RXCHAR) || !readEvent.IsValid()) {
        Raise(PortMessage::WatcherNotStarted);
        return 0;
    }
    OVERLAPPED os = {};
    os.hEvent = readEvent.Get();
    // The watcher sleeps in a read of one byte, which returns as soon as a
    // byte has arrived, then takes what the driver holds beside it and hands
    // the chunk on. No polling: an idle line costs nothing, and an answer's
    // wait for its request is the driver's own latency.
    std::uint8_t chunk[kWatchChunk];
    while (receiver->connected) {
        const std::int32_t first = Read(os, chunk, 1);
        if (first < 0) {
            // Failed at once (a line that hung up), or the line is closing.
            if (receiver->connected && onGone && MeansDeviceGone(readError)) {
                onGone();
                // Nothing more comes from a device that is gone: no more tries.
                if (receiver->connected)
                    WaitForSingleObject(stop.Get(), INFINITE);
                continue;
            }
            if (receiver->connected)
                WaitForSingleObject(stop.Get(), kFailedReadPauseMs);
            continue;
        }
        if (first == 0)
            continue; // the read's time ran out on an idle line
        const std::int32_t rest = ReadHeld(os, chunk + 1, kWatchChunk - 1);
        if (receiver->Store(chunk, 1 + (rest > 0 ? rest : 0)) == Receiver::Stored::Full)
            Raise(PortMessage::QueueFull); // the chunk is lost; the watcher waits meanwhile
    }
    return 1;
}

std::int32_t CSerialPort::Line::Read(OVERLAPPED& os, void* buffer, DWORD length) {
    const HANDLE hComm = comm.Get();
    DWORD read = 0;
    if (ReadFile(hComm, buffer, length, &read, &os))
        return static_cast<std::int32_t>(read);
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        readError = error;
        ClearLineErrors(hComm);
        return -1;
    }
    // The record must not go while the read is pending: a read the stop
    // interrupts is cancelled and waited for.
    const HANDLE events[] = {os.hEvent, stop.Get()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
        CancelIoEx(hComm, &os);
    if (FinishOverlapped(hComm, os, read))
        return static_cast<std::int32_t>(read);
    readError = GetLastError();
    ClearLineErrors(hComm);
    // A cancelled or failed wait may still have read some bytes.
    return read > 0 ? static_cast<std::int32_t>(read) : -1;
}

std::int32_t CSerialPort::Line::ReadHeld(OVERLAPPED& os, void* buffer, DWORD capacity) {
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ClearCommError(comm.Get(), &errors, &status) || status.cbInQue == 0)
        return 0;
    const std::int32_t n = Read(os, buffer, status.cbInQue < capacity ? status.cbInQue : capacity);
    return n > 0 ? n : 0;
}
