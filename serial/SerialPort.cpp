#include "SerialPort.h"

#include "InternalMessage.h"

namespace {

constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kWatchChunk = 2048;

// How long the watcher sleeps before it looks at the driver's queue even
// though no EV_RXCHAR was reported: Wine on a pseudo-terminal reports it some
// milliseconds late (or, without modem lines, fails the wait over and over).
// Short while bytes keep coming, so a transfer keeps its pace; doubling up to
// the longest while the line is idle, so an idle line costs almost no CPU.
// On a driver that reports at once the event ends the sleep early.
constexpr DWORD kLookAgainMinMs = 1;
constexpr DWORD kLookAgainMaxMs = 64;
constexpr DWORD kBusyLineMs = 50; // a line this recently active counts as busy

DWORD NextLookDelay(DWORD lookMs, DWORD idleSinceMs) {
    if (idleSinceMs < kBusyLineMs)
        return kLookAgainMinMs;
    return lookMs * 2 < kLookAgainMaxMs ? lookMs * 2 : kLookAgainMaxMs;
}

constexpr DWORD kWatcherEndPollMs = 10;

} // namespace

CSerialPort::CSerialPort()
    : m_hComm(INVALID_HANDLE_VALUE), m_bConnected(FALSE), m_osRead(), m_osWrite(),
      m_hWatchThread(nullptr), m_nPortNumber(0) {}

CSerialPort::~CSerialPort() {
    Close();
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

    // A read returns at once with whatever the driver holds, nothing included.
    // A write may take 1 ms per byte at 19200 baud; at higher rates it has no
    // time-out at all.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = baudRate ? 19200 / baudRate : 0;
    SetCommTimeouts(hComm, &timeouts);

    // 8N1 at the chosen rate; flow control and every other setting stay as
    // the port had them.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(hComm, &dcb);
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(hComm, &dcb)) {
        CloseHandle(hComm);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        m_hComm = hComm;
    }

    m_bConnected = TRUE; // before the watcher starts: it runs while this is set
    const HANDLE hThread = CreateThread(nullptr, 0, ThreadWatchComm, this, 0, nullptr);
    if (!hThread) {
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
    if (m_hComm == INVALID_HANDLE_VALUE)
        return;
    m_bConnected = FALSE;
    SetCommMask(m_hComm, 0);       // ends the watcher's pending wait
    PurgeComm(m_hComm, kPurgeAll); // and any read or write still pending
    WaitForWatcher();
    {
        std::lock_guard<std::mutex> writing(m_writeLock);
        CloseHandle(m_hComm);
        m_hComm = INVALID_HANDLE_VALUE;
    }
    m_inputSignal.Notify(); // a transfer waiting for bytes looks again
}

void CSerialPort::WaitForWatcher() {
    const HANDLE hThread = m_hWatchThread.exchange(nullptr);
    if (!hThread)
        return;
    // The watcher may have been about to wait when the mask was emptied, and
    // some drivers then wait on an empty mask: empty it again until it ends.
    // (While the watcher shows its queue-full box, this lasts until the box
    // is closed.)
    while (WaitForSingleObject(hThread, kWatcherEndPollMs) == WAIT_TIMEOUT)
        SetCommMask(m_hComm, 0);
    CloseHandle(hThread);
}

bool CSerialPort::FinishOverlapped(OVERLAPPED& os, DWORD& transferred) {
    for (;;) {
        if (GetOverlappedResult(m_hComm, &os, &transferred, TRUE))
            return true;
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            return false;
    }
}

void CSerialPort::ClearLineErrors() {
    DWORD errors = 0;
    ClearCommError(m_hComm, &errors, nullptr);
}

std::int32_t CSerialPort::Write(const void* data, std::uint32_t length) {
    std::lock_guard<std::mutex> writing(m_writeLock);
    DWORD written = 0;
    if (WriteFile(m_hComm, data, length, &written, &m_osWrite))
        return static_cast<std::int32_t>(written);
    if (GetLastError() != ERROR_IO_PENDING) {
        ClearLineErrors();
        return 0;
    }
    if (FinishOverlapped(m_osWrite, written))
        return static_cast<std::int32_t>(written);
    ClearLineErrors();
    return -1;
}

std::int32_t CSerialPort::Read(void* buffer, std::uint32_t capacity) {
    DWORD errors = 0;
    COMSTAT status = {};
    // Only read what the driver already holds: with these time-outs some
    // drivers keep an empty read pending instead of returning at once.
    if (!ClearCommError(m_hComm, &errors, &status) || status.cbInQue == 0)
        return 0;
    DWORD read = 0;
    if (ReadFile(m_hComm, buffer, capacity, &read, &m_osRead))
        return static_cast<std::int32_t>(read);
    if (GetLastError() != ERROR_IO_PENDING) {
        ClearLineErrors();
        return 0;
    }
    if (!FinishOverlapped(m_osRead, read))
        ClearLineErrors(); // what the failed wait did read is still reported
    return static_cast<std::int32_t>(read);
}

void CSerialPort::StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n) {
    if (StoreWholeChunk(m_QueueRead, bytes, n))
        m_inputSignal.Notify();
    else
        ShowInternalMessage("m_QueueRead FULL!"); // the chunk is lost
}

DWORD WINAPI CSerialPort::ThreadWatchComm(LPVOID pParam) {
    return static_cast<CSerialPort*>(pParam)->WatchComm();
}

DWORD CSerialPort::WatchComm() {
    const HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hEvent || !SetCommMask(m_hComm, EV_RXCHAR)) {
        if (hEvent)
            CloseHandle(hEvent);
        const std::string text = "Error while creating ThreadWatchComm, " + m_strPortName;
        ShowInternalMessage(text.c_str());
        return 0;
    }
    OVERLAPPED os = {};
    os.hEvent = hEvent;
    DWORD mask = 0;
    bool pending = false;
    DWORD lookMs = kLookAgainMinMs;
    DWORD lastBytesAt = GetTickCount();

    while (m_bConnected) {
        bool waitFailed = false;
        if (!pending) {
            mask = 0;
            if (!WaitCommEvent(m_hComm, &mask, &os)) {
                if (GetLastError() == ERROR_IO_PENDING)
                    pending = true;
                else
                    waitFailed = true;
            }
        }
        // The wait stays pending across a time-out: some drivers report
        // EV_RXCHAR late or never, so the driver's queue is looked at anyway.
        if (pending && WaitForSingleObject(hEvent, lookMs) == WAIT_OBJECT_0) {
            DWORD unused = 0;
            waitFailed = !GetOverlappedResult(m_hComm, &os, &unused, FALSE);
            pending = false;
        }
        const bool bytesArrived = DrainDriver();
        if (bytesArrived)
            lastBytesAt = GetTickCount();
        lookMs = NextLookDelay(lookMs, GetTickCount() - lastBytesAt);
        if (waitFailed && !bytesArrived && m_bConnected)
            Sleep(lookMs); // a wait that fails at once must not make a spin
    }
    if (pending) {
        // The wait still refers to os and hEvent: see it end before they go.
        while (WaitForSingleObject(hEvent, kWatcherEndPollMs) == WAIT_TIMEOUT)
            SetCommMask(m_hComm, 0);
        DWORD unused = 0;
        GetOverlappedResult(m_hComm, &os, &unused, FALSE);
    }
    CloseHandle(hEvent);
    return 1;
}

bool CSerialPort::DrainDriver() {
    std::uint8_t chunk[kWatchChunk];
    bool any = false;
    for (;;) {
        const std::int32_t n = Read(chunk, kWatchChunk);
        if (n <= 0)
            return any;
        StoreReceivedChunk(chunk, n);
        any = true;
    }
}
