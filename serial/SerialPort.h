// The serial line to the receiver: COM1 or COM2 with overlapped I/O, and the
// watcher thread that moves received bytes into m_QueueRead.
//
// Ownership and threads:
// - Open and Close run on the user-interface thread, Close also on the
//   transfer thread; Close calls are serialised and a second one finds the
//   port closed.
// - The port handle, the two overlapped records and their events belong to
//   the object. m_osRead is used by the watcher only, m_osWrite by the
//   transfer thread only; the watcher's wait has a record and event of its own.
// - Open creates the two events anew each time; the previous pair is released
//   then (a Write may still be finishing with its event while Close runs), and
//   the last pair by the destructor.
// - The watcher runs from Open until Close: Close clears m_bConnected, empties
//   the mask (which ends a pending wait) and aborts pending I/O, then waits for
//   the watcher to end before the port handle is closed. So no second watcher
//   ever runs, and once Close has returned nothing stores into m_QueueRead:
//   the queue may be cleared.
// - The destructor closes an open port.
#pragma once

#include "protocol/LoaderFrame.h"
#include "serial/ByteQueue.h"
#include "serial/InputSignal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <windows.h>

class CSerialPort {
public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    BOOL Open(std::string portName, std::uint32_t baudRate, std::uint16_t portNumber);
    void Close();
    std::int32_t Write(const void* data, std::uint32_t length);
    std::int32_t Read(void* buffer, std::uint32_t capacity);
    void SendFrame(const LoaderFrame& frame) { WriteFrame(*this, frame); }

    // Sleeps until the watcher has stored bytes, the port was closed, or the
    // time ran out.
    void WaitForInput(unsigned timeoutMs) { m_inputSignal.Wait(timeoutMs); }

    static DWORD WINAPI ThreadWatchComm(LPVOID pParam);

    // The watcher's store step: a chunk goes into the queue whole, or, when it
    // does not fit, is dropped with the "m_QueueRead FULL!" message.
    void StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n);

    HANDLE m_hComm;
    std::string m_strPortName;
    std::atomic<BOOL> m_bConnected;
    OVERLAPPED m_osRead;
    OVERLAPPED m_osWrite;
    std::atomic<HANDLE> m_hWatchThread;
    std::uint16_t m_nPortNumber;
    CByteQueue m_QueueRead;

private:
    DWORD WatchComm();
    bool DrainDriver();
    // Waits for a pending operation on os; false when it failed.
    bool FinishOverlapped(OVERLAPPED& os, DWORD& transferred);
    void ClearLineErrors(); // reads until the driver is empty; true if bytes came
    void CloseLocked();
    void WaitForWatcher();
    static void ReleaseEvent(OVERLAPPED& os);

    CInputSignal m_inputSignal;
    std::mutex m_closeLock; // one Close (or Open) at a time
    std::mutex m_writeLock; // the handle is not closed under a running Write
};
