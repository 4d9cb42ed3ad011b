// The POSIX serial device: a tty (USB adapter, UART, pty) in raw 8N1 at one of
// the line speeds (serial/LineSpeeds.h), as the serial line of the transfer
// core (serial/SerialLine.h). A reader thread, the one producer of m_QueueRead,
// sleeps in poll() on the device and a wake pipe, stores each chunk of up to
// 2048 bytes whole and then wakes the transfer thread.
//
// The device is ours alone while open: a UUCP lock file naming a live process,
// another holder's flock or TIOCEXCL refuse it (a TIOCEXCL holder that cannot
// be named is refused all the same); we take flock and TIOCEXCL ourselves (we
// create no lock file). The user's own terminal (the one we run in, or our
// stdin, stdout or stderr) is refused before it is opened. With restore on,
// Close puts back the settings the device had, unless it went away.
//
// Writes follow the Windows port's time-outs (WriteTimeoutMsPerByte, with no
// constant part): 1 ms a byte at 19200, and from 38400 baud on no bound at
// all. A write the line does not take (a receiver holding its handshake line, one that stopped
// reading) then waits until the line takes it, the device goes away or Close comes, which is how a
// load ends it.
//
// Close may come from any thread, also while another one waits in Write or
// WaitForInput, and from the gone handler.
#pragma once

#include "DeviceLock.h"
#include "LowLatency.h"
#include "base/ThreadStart.h"
#include "base/posix/Descriptor.h"
#include "serial/ByteQueue.h"
#include "serial/InputSignal.h"
#include "serial/SerialLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>

class CSerialDevice : public ISerialLine {
public:
    CByteQueue m_QueueRead; // filled by the reader thread only

    CSerialDevice() = default;
    ~CSerialDevice() override;
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Where UUCP lock files are looked for; empty (the default) means
    // /run/lock and /var/lock. Set before Open.
    void SetLockDirectory(std::string dir);
    void SetGoneHandler(std::function<void()> handler) override;
    void SetRestoreOnClose(bool restore) override;

    // path names the device; its refusals name it as ShownName shows it.
    SerialError Open(const std::string& path, unsigned baud) override;
    // A tty takes what it is set to, or the open fails: nothing to warn of.
    std::string SetupWarning() const override { return {}; }
    void Close() override;

    // Bytes the line took: all of n, fewer when the bound ran out (19200
    // baud only), Close came or the device went away; 0 once closed or gone.
    std::int32_t Write(const void* data, std::uint32_t n) override;
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    // Returns when bytes were stored or the device went away, at once from
    // Close to the next Open; the second form also when timeoutMs ran out.
    void WaitForInput() override { m_signal.Wait(); }
    void Wake() override { m_signal.Notify(); }
    void WaitForInput(unsigned timeoutMs) { m_signal.Wait(timeoutMs); }
    bool IsHungUp() const { return m_bHungUp.load(std::memory_order_acquire); }
    // Chunks the reader could not store whole: the queue was full.
    std::uint32_t DroppedChunks() const { return m_nDroppedChunks.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    // Open's steps. Each failure leaves the device as Open found it: what
    // was taken goes with its owner, and from MakeRaw on the settings found
    // are put back first.
    SerialError CheckBeforeOpening(const std::string& path, unsigned baud, struct stat& st) const;
    SerialError OpenExclusive(const std::string& path, const struct stat& st, CFd& fd,
                              CDeviceLock& lock);
    SerialError MakeRaw(int fd, const std::string& path, speed_t speed, unsigned baud);
    SerialError StartReader(const std::string& path, int fd, CFd& wakeRead, CFd& wakeWrite);

    bool OnReaderThread() const;
    void CloseLocked(bool onReader);
    // Puts back the settings the device had before Open.
    void Restore(int fd);
    void ReaderLoop(int fd, int wakeFd);
    void GoneAway();

    std::mutex m_closeMutex; // Open and Close
    bool m_bOpen = false;
    bool m_bRestoreOnClose = false;
    termios m_saved{};
    CLowLatency m_lowLatency;
    std::string m_lockDir;
    CThread m_reader;
    std::atomic<std::thread::id> m_readerId{};

    std::mutex m_writeMutex; // writers, and the descriptors against Close
    CFd m_fd;
    CDeviceLock m_lock; // on m_fd: let go before it is closed
    CFd m_wakeRead;     // a byte here (Close) ends the reader and a held write
    CFd m_wakeWrite;
    std::uint32_t m_nWriteMsPerByte = 0; // 0: no bound

    std::atomic<bool> m_bClosing{false};
    std::atomic<bool> m_bHungUp{false};
    std::atomic<std::uint32_t> m_nDroppedChunks{0};
    std::mutex m_handlerMutex;
    std::function<void()> m_onGone;
    CInputSignal m_signal;
};
