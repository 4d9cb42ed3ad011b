// The line to the receiver as the transfer core uses it: bytes out, bytes in
// through the receive queue, a wait for input, and the end of the line. Each
// platform's serial device implements it (serial/win32, serial/posix); it
// carries bytes and knows nothing of frames.
#pragma once

#include "ByteQueue.h"

#include <cstdint>

class ILink {
public:
    virtual ~ILink() = default;

    // Returns once the line has taken the bytes, or the write's bound ran
    // out, the line was closed or went away: the bytes written, 0 or -1 when
    // it failed. The core looks at them for its opening frame alone: a lost
    // answer shows as the receiver's silence.
    virtual std::int32_t Write(const void* data, std::uint32_t length) = 0;
    // The received bytes in order; the transfer thread is its only consumer.
    virtual CByteQueue& ReceiveQueue() = 0;
    // Sleeps until bytes were stored or the line went away: no time-out, no
    // periodic wake-up. A wake that came before the call is kept. On a closed
    // line it returns at once, every time, until the line is opened again.
    virtual void WaitForInput() = 0;
    // Ends a WaitForInput as stored bytes would: the transfer thread has
    // something to do. Kept like them when no one waits. Any thread.
    virtual void Wake() = 0;
    // Ends the line: a write it holds and a reader waiting for input return.
    // Any thread may call it, more than once, also on a line closed already;
    // once it has returned nothing more is stored into the queue.
    virtual void Close() = 0;
};
