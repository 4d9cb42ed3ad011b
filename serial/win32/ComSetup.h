// The steps of setting up an open COM port, in the order Open takes them, and
// the sentences for a port that cannot be opened. Each step works on a handle
// alone, so that it can be tried on any device.
#pragma once

#include "serial/SerialLine.h"

#include <cstdint>
#include <string>
#include <windows.h>

// Both directions: pending reads and writes abort, the driver's queues empty.
constexpr DWORD kComPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// The event mask (EV_RXCHAR), 4096-byte driver queues, both directions
// purged, and the time-outs for baud. Their results go unexamined, as the
// port has always set itself up: some USB and virtual-port drivers refuse a
// set-up call while the port works, and such ports must keep working. Only
// the time-outs' result comes back, for a host that warns of it:
// ERROR_SUCCESS, or why the driver refused them.
DWORD PrepareComPort(HANDLE hComm, std::uint32_t baud);

// 8N1 at baud, binary both ways, over the line settings the port has: the
// hardware handshake stays as it was. A port whose settings cannot be read is
// refused rather than given a record that is not its own. name is the port as
// the user named it.
SerialError ApplyLineSettings(HANDLE hComm, std::uint32_t baud, const std::string& name);

// Why a port could not be opened, from the error of the call that failed:
// "cannot open COM7: the port does not exist".
SerialError ComOpenRefusal(DWORD error, const std::string& name);
// The warning for time-outs the driver refused (PrepareComPort).
std::string TimeoutsRefusedWarning(DWORD error, const std::string& name);
