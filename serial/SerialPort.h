// The serial line to the receiver: COM1 or COM2 with overlapped I/O, and the
// watcher thread that moves received bytes into m_QueueRead.
//
// Ownership and threads:
// - Open and Close run on the user-interface thread, Close also on the
//   transfer thread; Close calls are serialised and a second one finds the
//   port closed.
// - The port handle is held by the port object from Open to Close, by the
//   watcher while it runs, and by a Write while it is under way; the last of
//   them to let go closes it. So Close never has to wait for a writer or for
//   the watcher before the port is released to them, and nobody works on a
//   closed handle.
// - The two overlapped records and their events belong to the object.
//   m_osRead is used by the watcher only, m_osWrite by the transfer thread
//   only. Open creates the two events anew each time and releases the
//   previous pair then; the last pair goes with the destructor.
// - The watcher waits for input in a pending read of one byte (no polling),
//   then takes what the driver holds beside it, and stores the chunk.
// - Close clears m_bConnected (under the store lock, so no chunk is stored
//   after it), stops new writes and cancels the pending read and write, then
//   waits a bounded time for the watcher. A
//   watcher still held (by its queue-full message box) ends on its own later;
//   until it has, Open refuses to start a second one.
// - Once Close has returned nothing stores into m_QueueRead: the queue may be
//   cleared. Open empties it before the watcher starts.
// - The destructor closes an open port and waits for the watcher.
#pragma once

#include "serial/ByteQueue.h"
#include "serial/InputSignal.h"
#include "serial/Link.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <windows.h>

class CSerialPort : public ILink {
public:
    CSerialPort();
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    BOOL Open(std::string portName, std::uint32_t baudRate, std::uint16_t portNumber);
    void Close() override;
    // Waits until the line has taken the bytes: at 19200 baud within 1 ms a
    // byte, at the faster rates for as long as the line holds them (a
    // handshake line held low loses nothing); Close cancels a held write.
    std::int32_t Write(const void* data, std::uint32_t length) override;
    std::int32_t Read(void* buffer, std::uint32_t capacity);
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }

    // Sleeps until the watcher has stored bytes or the port was closed (also
    // a Close of a port that is closed already, so that ending a load always
    // wakes its reader); the second form also when the time ran out.
    void WaitForInput() override { m_inputSignal.Wait(); }
    void WaitForInput(unsigned timeoutMs) { m_inputSignal.Wait(timeoutMs); }

    static DWORD WINAPI ThreadWatchComm(LPVOID pParam);

    // The watcher's store step: a chunk goes into the queue whole, or, when it
    // does not fit, is dropped with the "m_QueueRead FULL!" message. Nothing
    // is stored once the port is closed.
    void StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n);

    std::atomic<HANDLE> m_hComm;
    std::string m_strPortName;
    std::atomic<BOOL> m_bConnected;
    OVERLAPPED m_osRead;
    OVERLAPPED m_osWrite;
    std::atomic<HANDLE> m_hWatchThread;
    std::uint16_t m_nPortNumber;
    CByteQueue m_QueueRead;

private:
    DWORD WatchComm();
    // One overlapped read of exactly length bytes, waited for: the bytes
    // read, 0 when the read's time ran out, -1 when it failed.
    std::int32_t ReadPending(HANDLE hComm, void* buffer, std::uint32_t length);
    // Waits for a pending operation on os; false when it failed.
    bool FinishOverlapped(HANDLE hComm, OVERLAPPED& os, DWORD& transferred);
    void CloseLocked();
    void WaitForWatcher(HANDLE hComm);
    void ReleaseLine(HANDLE hComm);
    static void ClearLineErrors(HANDLE hComm);
    static void ReleaseEvent(OVERLAPPED& os);

    CInputSignal m_inputSignal;
    std::mutex m_closeLock; // one Close (or Open) at a time
    std::mutex m_writeLock; // a write starts only on an open port
    std::mutex m_storeLock; // no chunk is stored after Close
    // Holders of the port handle: the object (Open to Close), the watcher,
    // a Write under way. The last to let go closes it.
    std::atomic<int> m_nLineHolders{0};
    // The handle the watcher works on, set before it starts.
    HANDLE m_hWatchedComm = INVALID_HANDLE_VALUE;
    std::atomic<bool> m_bWatcherRunning{false};
};
