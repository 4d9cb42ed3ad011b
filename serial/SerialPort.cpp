#include "SerialPort.h"

#include "InternalMessage.h"
#include "LineSpeeds.h"

namespace {

constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kWatchChunk = 2048;

// The watcher's read for the next byte returns empty after this long: only a
// safety net, Close cancels the read.
constexpr DWORD kReadWaitMs = 1000;
// After a read that failed at once (a line that hung up), before the next.
constexpr DWORD kFailedReadPauseMs = 50;

constexpr DWORD kWatcherEndPollMs = 10;
// Close waits this long for the watcher; one held by its queue-full message
// box ends on its own once the box is closed.
constexpr DWORD kWatcherEndBoundMs = 2000;

} // namespace

CSerialPort::CSerialPort()
    : m_hComm(INVALID_HANDLE_VALUE), m_bConnected(FALSE), m_osRead(), m_osWrite(),
      m_hWatchThread(nullptr), m_nPortNumber(0) {}

CSerialPort::~CSerialPort() {
    Close();
    // A watcher held by its message box still uses the object.
    while (m_bWatcherRunning)
        Sleep(kWatcherEndPollMs);
    ReleaseEvent(m_osRead);
    ReleaseEvent(m_osWrite);
}

void CSerialPort::ReleaseEvent(OVERLAPPED& os) {
    if (os.hEvent)
        CloseHandle(os.hEvent);
    os.hEvent = nullptr;
}

BOOL CSerialPort::Open(std::string portName, std::uint32_t baudRate, std::uint16_t portNumber) {
    std::lock_guard<std::mutex> closing(m_closeLock);
    m_nPortNumber = portNumber;
    m_bConnected = FALSE;
    if (m_bWatcherRunning)
        return FALSE; // the previous watcher is still held: the queue has one producer

    for (OVERLAPPED* os : {&m_osRead, &m_osWrite}) {
        ReleaseEvent(*os);
        os->Offset = 0;
        os->OffsetHigh = 0;
        os->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!os->hEvent)
            return FALSE;
    }

    m_strPortName = portName;
    const HANDLE hComm =
        CreateFileA(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hComm == INVALID_HANDLE_VALUE)
        return FALSE;

    SetCommMask(hComm, EV_RXCHAR);
    SetupComm(hComm, kQueueBytes, kQueueBytes);
    PurgeComm(hComm, kPurgeAll);

    // A read waits until all the bytes it asks for are there, or kReadWaitMs
    // in all: the watcher asks for one byte and sleeps until it comes, then
    // for exactly what the driver holds, which returns at once. (Windows also
    // offers "return as soon as a byte is there" with MAXDWORD in the interval
    // and the multiplier; under Wine such a read never returns.)
    // A write may take 1 ms per byte at 19200 baud; at the faster rates it
    // waits as long as the line holds it (a handshake line held low through
    // a flash erase, a receiver not yet switched on): it ends when the line
    // takes it or when the load ends, since Close cancels it.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = WriteTimeoutMsPerByte(baudRate);
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts(hComm, &timeouts);

    // 8N1 at the chosen rate, binary both ways: whatever another program left
    // on the port, no byte is taken as XON/XOFF, dropped as a null, replaced
    // after a line error, or stops the line until errors are cleared. The
    // hardware handshake (RTS/CTS, DTR/DSR) stays as the port had it.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(hComm, &dcb);
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(hComm, &dcb)) {
        CloseHandle(hComm);
        return FALSE;
    }
    m_nLineHolders = 1;
    m_hWatchedComm = hComm;
    m_QueueRead.Clear(); // nothing of an earlier line belongs to this one
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        m_hComm = hComm;
    }

    m_bConnected = TRUE; // before the watcher starts: it runs while this is set
    ++m_nLineHolders;
    m_bWatcherRunning = true;
    const HANDLE hThread = CreateThread(nullptr, 0, ThreadWatchComm, this, 0, nullptr);
    if (!hThread) {
        m_bWatcherRunning = false;
        --m_nLineHolders;
        CloseLocked();
        return FALSE;
    }
    m_hWatchThread = hThread;
    return TRUE;
}

void CSerialPort::Close() {
    std::lock_guard<std::mutex> closing(m_closeLock);
    CloseLocked();
}

void CSerialPort::CloseLocked() {
    const HANDLE hComm = m_hComm;
    if (hComm == INVALID_HANDLE_VALUE) {
        // The reader waits without a time-out: a load ended after its line
        // had closed must still wake it to look at the loading flag.
        m_inputSignal.Notify();
        return;
    }
    {
        std::lock_guard<std::mutex> storing(m_storeLock);
        m_bConnected = FALSE;
    }
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        m_hComm = INVALID_HANDLE_VALUE; // no write starts from here on
    }
    SetCommMask(hComm, 0);
    PurgeComm(hComm, kPurgeAll);
    // The watcher's pending read, and a write held by a line that takes
    // nothing: under Wine PurgeComm ends neither, cancelling ends both (on
    // Windows both do).
    CancelIoEx(hComm, nullptr);
    WaitForWatcher(hComm);
    ReleaseLine(hComm);
    m_inputSignal.Notify(); // a transfer waiting for bytes looks again
}

void CSerialPort::WaitForWatcher(HANDLE hComm) {
    const HANDLE hThread = m_hWatchThread.exchange(nullptr);
    if (!hThread)
        return;
    // The watcher may have been about to read when the reads were cancelled:
    // cancel again until it ends.
    for (DWORD waited = 0; waited < kWatcherEndBoundMs; waited += kWatcherEndPollMs) {
        if (WaitForSingleObject(hThread, kWatcherEndPollMs) != WAIT_TIMEOUT)
            break;
        CancelIoEx(hComm, &m_osRead);
    }
    CloseHandle(hThread);
}

void CSerialPort::ReleaseLine(HANDLE hComm) {
    if (m_nLineHolders.fetch_sub(1) == 1)
        CloseHandle(hComm);
}

bool CSerialPort::FinishOverlapped(HANDLE hComm, OVERLAPPED& os, DWORD& transferred) {
    for (;;) {
        if (GetOverlappedResult(hComm, &os, &transferred, TRUE))
            return true;
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            return false;
    }
}

void CSerialPort::ClearLineErrors(HANDLE hComm) {
    DWORD errors = 0;
    ClearCommError(hComm, &errors, nullptr);
}

std::int32_t CSerialPort::Write(const void* data, std::uint32_t length) {
    HANDLE hComm = INVALID_HANDLE_VALUE;
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        hComm = m_hComm;
        if (hComm == INVALID_HANDLE_VALUE)
            return 0;
        ++m_nLineHolders;
        if (!WriteFile(hComm, data, length, &written, &m_osWrite))
            error = GetLastError();
    }
    std::int32_t result = static_cast<std::int32_t>(written);
    if (error == ERROR_IO_PENDING) {
        // Ends when the line has taken it, when its time-out (19200 baud)
        // runs out, or when Close cancels it (ERROR_OPERATION_ABORTED).
        if (FinishOverlapped(hComm, m_osWrite, written)) {
            result = static_cast<std::int32_t>(written);
        } else {
            ClearLineErrors(hComm);
            result = -1;
        }
    } else if (error != ERROR_SUCCESS) {
        ClearLineErrors(hComm);
        result = 0;
    }
    ReleaseLine(hComm);
    return result;
}

std::int32_t CSerialPort::Read(void* buffer, std::uint32_t capacity) {
    const HANDLE hComm = m_hWatchedComm;
    DWORD errors = 0;
    COMSTAT status = {};
    // Only what the driver already holds: a read waits for all it asks for.
    if (!ClearCommError(hComm, &errors, &status) || status.cbInQue == 0)
        return 0;
    const std::int32_t n =
        ReadPending(hComm, buffer, status.cbInQue < capacity ? status.cbInQue : capacity);
    return n > 0 ? n : 0;
}

std::int32_t CSerialPort::ReadPending(HANDLE hComm, void* buffer, std::uint32_t length) {
    DWORD read = 0;
    if (ReadFile(hComm, buffer, length, &read, &m_osRead))
        return static_cast<std::int32_t>(read);
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING && FinishOverlapped(hComm, m_osRead, read))
        return static_cast<std::int32_t>(read);
    ClearLineErrors(hComm);
    // A cancelled or failed wait may still have read some bytes.
    return error == ERROR_IO_PENDING && read > 0 ? static_cast<std::int32_t>(read) : -1;
}

void CSerialPort::StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n) {
    bool stored = false;
    {
        std::lock_guard<std::mutex> storing(m_storeLock);
        if (!m_bConnected)
            return; // the line is closed: the queue is about to be cleared
        stored = StoreWholeChunk(m_QueueRead, bytes, n);
    }
    if (stored)
        m_inputSignal.Notify();
    else
        ShowInternalMessage("m_QueueRead FULL!"); // the chunk is lost
}

DWORD WINAPI CSerialPort::ThreadWatchComm(LPVOID pParam) {
    auto* port = static_cast<CSerialPort*>(pParam);
    const DWORD result = port->WatchComm();
    port->ReleaseLine(port->m_hWatchedComm);
    port->m_bWatcherRunning = false; // the last touch of the object
    return result;
}

DWORD CSerialPort::WatchComm() {
    const HANDLE hComm = m_hWatchedComm;
    if (!SetCommMask(hComm, EV_RXCHAR)) {
        const std::string text = "Error while creating ThreadWatchComm, " + m_strPortName;
        ShowInternalMessage(text.c_str());
        return 0;
    }
    // The watcher sleeps in a read of one byte, which returns as soon as a
    // byte has arrived, then takes what the driver holds beside it and hands
    // the chunk on. No polling: an idle line costs nothing, and an answer's
    // wait for its request is the driver's own latency.
    std::uint8_t chunk[kWatchChunk];
    while (m_bConnected) {
        const std::int32_t first = ReadPending(hComm, chunk, 1);
        if (first < 0) {
            // Failed at once (a line that hung up) or cancelled by Close.
            if (m_bConnected)
                Sleep(kFailedReadPauseMs);
            continue;
        }
        if (first == 0)
            continue; // the read's time ran out on an idle line
        const std::int32_t rest = Read(chunk + 1, kWatchChunk - 1);
        StoreReceivedChunk(chunk, 1 + (rest > 0 ? rest : 0));
    }
    return 1;
}
