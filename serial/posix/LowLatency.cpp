/*
 * Switches a port's low-latency flag on and later undoes just that change: Ask records in
 * m_bSetHere whether it made it, and GiveBack acts only then.
 */
#include "LowLatency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

void CLowLatency::Ask(int fd) {
    m_bSetHere = false;
    serial_struct port{};
    // A flag that was already set leaves m_bSetHere false, so GiveBack will not clear it.
    if (::ioctl(fd, TIOCGSERIAL, &port) != 0 || (port.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    port.flags |= ASYNC_LOW_LATENCY;
    m_bSetHere = ::ioctl(fd, TIOCSSERIAL, &port) == 0;
}

void CLowLatency::GiveBack(int fd) {
    if (!m_bSetHere)
        return;
    m_bSetHere = false;
    // Read again: only the flag goes back, whatever else changed meanwhile.
    serial_struct port{};
    if (::ioctl(fd, TIOCGSERIAL, &port) != 0 || (port.flags & ASYNC_LOW_LATENCY) == 0)
        return;
    port.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &port);
}
