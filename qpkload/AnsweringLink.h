// The serial device as the transfer core reaches it, counting the bytes of
// the blocks it answers: the terminal's bar shows what went out, which stays
// honest when the receiver asks in random order.
#pragma once

#include "SerialDevice.h"

#include <atomic>
#include <cstdint>

class CAnsweringLink {
public:
    explicit CAnsweringLink(CSerialDevice& device)
        : m_QueueRead(device.m_QueueRead), m_device(device) {}

    CByteQueue& m_QueueRead;

    void SendFrame(const LoaderFrame& frame) {
        m_device.SendFrame(frame);
        if (frame.Command() == CMD_BLOCK_DATA)
            m_nBytesAnswered.fetch_add(frame.Length(), std::memory_order_relaxed);
    }
    void WaitForInput() { m_device.WaitForInput(); }
    std::int64_t BytesAnswered() const { return m_nBytesAnswered.load(std::memory_order_relaxed); }

private:
    CSerialDevice& m_device;
    std::atomic<std::int64_t> m_nBytesAnswered{0};
};
