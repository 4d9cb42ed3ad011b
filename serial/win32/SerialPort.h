// The serial line to the receiver on Windows: a COM port with overlapped I/O,
// and the watcher thread that moves received bytes into m_QueueRead. The
// window opens COM1 or COM2 by its own Open; a host that serves any port
// opens it by the name the user gave, as a serial line (serial/SerialLine.h).
//
// Ownership and threads:
// - Open and Close run on the user-interface thread, Close also on the
//   transfer thread; they are serialised and a second Close finds the port
//   closed.
// - One open line (Line: the port handle, the stop event) is held by the port
//   object from Open to Close, by the watcher while it runs, and by a Write
//   while it is under way; the last of them to let go closes the handle. So
//   Close never has to wait for a writer before the port is released to
//   them, and nobody works on a closed handle.
// - The watcher owns its overlapped read record and its event; m_osWrite and
//   its event belong to the object and are used by the transfer thread only.
//   Open creates the write event anew each time.
// - The watcher waits for input in a pending read of one byte together with
//   the line's stop event (no polling), then takes what the driver holds
//   beside it and stores the chunk.
// - What the watcher stores through (the store lock, the connected flag) is
//   shared with it (Receiver): Close clears the flag under the lock, so once
//   Close has returned nothing is stored into m_QueueRead, and the queue may
//   be cleared. Open empties it before the watcher starts.
// - Internal messages (the queue full, a watcher that cannot start) go to the
//   handler the host set; the watcher waits until it returns. Close sets the
//   stop event, cancels the pending read and a held write, and waits a bounded
//   time for the watcher. One still held by its handler (a message box the
//   user has not closed) keeps what it uses alive by its shared references
//   and ends on its own once the box is closed; until then Open refuses to
//   start a second one. The destructor closes the port and waits no longer.
// - Without a gone handler the watcher keeps trying a line whose device went
//   away, and the silence watchdog ends a running transfer.
#pragma once

#include "base/win32/Handle.h"
#include "serial/ByteQueue.h"
#include "serial/InputSignal.h"
#include "serial/SerialLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <windows.h>

enum class PortMessage {
    QueueFull,         // a received chunk did not fit the queue and was dropped
    WatcherNotStarted, // the watcher could not start on the port
};
// Called on the watcher's thread, which waits until it returns.
using PortMessageHandler = std::function<void(PortMessage message, const std::string& portName)>;

class CSerialPort : public ISerialLine {
public:
    CSerialPort();
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Where internal messages go from the next Open on; none: they are dropped.
    void SetMessageHandler(PortMessageHandler handler) { m_onMessage = std::move(handler); }
    // A gone handler runs when a read fails in a way that means the device
    // is no longer there.
    void SetGoneHandler(std::function<void()> handler) override { m_onGone = std::move(handler); }
    // Close puts back the line settings and time-outs Open found.
    void SetRestoreOnClose(bool restore) override { m_bRestoreOnClose = restore; }

    // The window's: portName goes to CreateFileA as it is; TRUE once the
    // port is set up and the watcher runs.
    BOOL Open(std::string portName, std::uint32_t baudRate, std::uint16_t portNumber);
    // By the name the user gave (COM7, \\.\COM12, \\.\CNCA0), at a line speed.
    SerialError Open(const std::string& name, unsigned baud) override;
    // The time-outs the driver refused at the last Open; empty when it took
    // them.
    std::string SetupWarning() const override { return m_setupWarning; }
    void Close() override;
    // Waits until the line has taken the bytes: at 19200 baud within 1 ms a
    // byte, at the faster rates for as long as the line holds them (a
    // handshake line held low loses nothing); Close cancels a held write.
    std::int32_t Write(const void* data, std::uint32_t length) override;
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    // Sleeps until the watcher has stored bytes; returns at once from Close
    // (also a Close of a port that is closed already, so that a load ended
    // after it finds it closed) to the next Open; the second form also when
    // the time ran out.
    void WaitForInput() override { m_inputSignal.Wait(); }
    void Wake() override { m_inputSignal.Notify(); }
    void WaitForInput(unsigned timeoutMs) { m_inputSignal.Wait(timeoutMs); }

    // The watcher's store step: a chunk goes into the queue whole, or, when it
    // does not fit, is dropped with the queue-full message. Nothing is stored
    // once the port is closed.
    void StoreReceivedChunk(const std::uint8_t* bytes, std::int32_t n);
    // The watcher thread while it runs (and while Close still waits for it).
    HANDLE WatcherThread() const { return m_hWatchThread.Get(); }

private:
    struct Receiver;
    struct Line;
    std::shared_ptr<Receiver> m_receiver; // before m_bConnected, which is its flag

public:
    std::atomic<HANDLE> m_hComm;
    std::string m_strPortName;
    // Set by Open once the port is configured, cleared by Close; the watcher
    // runs, and stores, while it is set.
    std::atomic<BOOL>& m_bConnected;
    OVERLAPPED m_osWrite;
    std::uint16_t m_nPortNumber;
    CByteQueue m_QueueRead;

private:
    static DWORD WINAPI ThreadWatchComm(LPVOID pParam);
    static void ClearLineErrors(HANDLE hComm);
    // Open's steps, each with its refusal; openName goes to CreateFileA,
    // name is the port as the user knows it.
    SerialError OpenPort(const std::string& openName, const std::string& name,
                         std::uint32_t baudRate, std::uint16_t portNumber);
    SerialError MakeEvents(Line& line, const std::string& name);
    SerialError OpenHandle(Line& line, const std::string& openName, const std::string& name);
    SerialError SetUp(Line& line, std::uint32_t baudRate, const std::string& name);
    SerialError StartWatcher(const std::shared_ptr<Line>& line, const std::string& name);
    void CloseLocked();
    void WaitForWatcher();
    bool WatcherRunning() const;

    CHandle m_writeEvent; // m_osWrite's
    CHandle m_hWatchThread;
    std::shared_ptr<Line> m_line; // the open line; null while closed
    PortMessageHandler m_onMessage;
    std::function<void()> m_onGone;
    bool m_bRestoreOnClose = false;
    std::string m_setupWarning; // Open's, read after it
    CInputSignal m_inputSignal;
    std::mutex m_closeLock; // one Close (or Open) at a time
    std::mutex m_writeLock; // a write starts only on an open port
};
