// A native serial link over a tty device (a pty slave in the tests). It plays
// the port's part for the transfer core: a reader thread, the one producer of
// m_QueueRead, stores each chunk of up to 2048 bytes whole and then wakes the
// transfer thread; writes go straight to the device.
//
// Close may come from the transfer thread or from another one: it stops the
// reader first (so the queue may be cleared after it), then closes the device
// under the write lock, then wakes a waiting reader of the queue.
#pragma once

#include "protocol/LoaderFrame.h"
#include "serial/ByteQueue.h"
#include "serial/InputSignal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CPosixSerialLink {
public:
    CByteQueue m_QueueRead;

    CPosixSerialLink() = default;
    ~CPosixSerialLink() { Close(); }
    CPosixSerialLink(const CPosixSerialLink&) = delete;
    CPosixSerialLink& operator=(const CPosixSerialLink&) = delete;

    bool Open(const std::string& path); // raw 8N1, no flow control
    void Close();
    std::int32_t Write(const void* data, std::uint32_t n);
    void SendFrame(const LoaderFrame& frame) { WriteFrame(*this, frame); }
    void WaitForInput(unsigned timeoutMs) { m_signal.Wait(timeoutMs); }

    std::uint32_t DroppedChunks() const { return m_nDroppedChunks.load(); }

private:
    void ReaderLoop();

    int m_fd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_reader;
    std::mutex m_closeMutex;
    std::mutex m_writeMutex;
    CInputSignal m_signal;
    std::atomic<std::uint32_t> m_nDroppedChunks{0};
};
