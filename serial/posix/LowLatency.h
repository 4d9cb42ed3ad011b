// A USB serial adapter holds what it receives until its buffer fills or its
// latency timer runs out (16 ms on FTDI chips unless set): every short request
// of the receiver waits for the timer, and a stop-and-wait load gets about a
// third slower. ASYNC_LOW_LATENCY asks the driver to pass bytes on at once
// (ftdi_sio sets the chip's timer to 1 ms); any user may set it on a port they
// have open. Best effort: a device that refuses it (a pty, a UART, an older
// driver) stays as it was, and nothing is said.
// The driver keeps the flag after the port is closed, so it is given back.
#pragma once

class CLowLatency {
public:
    // Sets the flag on the open tty fd, unless it is set already.
    void Ask(int fd);
    // Clears the flag again if Ask set it: the device as it was found.
    void GiveBack(int fd);

private:
    bool m_bSetHere = false; // by Ask, not yet given back
};
