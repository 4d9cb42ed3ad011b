#include "ComSetup.h"

#include "base/ShownName.h"
#include "base/win32/WinText.h"
#include "serial/LineSpeeds.h"

namespace {

constexpr DWORD kQueueBytes = 4096;

// The watcher's read for the next byte returns empty after this long: only a
// safety net, Close ends the read through the line's stop event.
constexpr DWORD kReadWaitMs = 1000;

SerialError Refusal(SerialErrorKind kind, DWORD error, std::string text) {
    SerialError refused;
    refused.kind = kind;
    refused.code = static_cast<int>(error);
    refused.text = std::move(text);
    return refused;
}

} // namespace

DWORD PrepareComPort(HANDLE hComm, std::uint32_t baud) {
    SetCommMask(hComm, EV_RXCHAR);
    SetupComm(hComm, kQueueBytes, kQueueBytes);
    PurgeComm(hComm, kComPurgeAll);

    // A read waits until all the bytes it asks for are there, or kReadWaitMs
    // in all: the watcher asks for one byte and sleeps until it comes, then
    // for exactly what the driver holds, which returns at once. (Windows also
    // offers "return as soon as a byte is there" with MAXDWORD in the interval
    // and the multiplier; under Wine such a read never returns.)
    // A write may take 1 ms per byte at 19200 baud; at the faster rates it
    // waits as long as the line holds it (a handshake line held low through
    // a flash erase, a receiver not yet switched on): it ends when the line
    // takes it or when the load ends, since Close cancels it.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = WriteTimeoutMsPerByte(baud);
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(hComm, &timeouts) ? ERROR_SUCCESS : GetLastError();
}

SerialError ApplyLineSettings(HANDLE hComm, std::uint32_t baud, const std::string& name) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(hComm, &dcb)) {
        // A device without the serial requests: Windows says so; Wine calls
        // the handle invalid.
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_HANDLE)
            return Refusal(SerialErrorKind::NotASerialDevice, error,
                           ShownName(name) + " is not a serial port");
        return Refusal(SerialErrorKind::Failed, error,
                       "cannot read the settings of " + ShownName(name) + ": " +
                           SystemMessage(error));
    }
    // Whatever another program left on the port, no byte is taken as
    // XON/XOFF, dropped as a null, replaced after a line error, or stops the
    // line until errors are cleared.
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(hComm, &dcb)) {
        const DWORD error = GetLastError();
        return Refusal(SerialErrorKind::Failed, error,
                       "cannot set up " + ShownName(name) + ": " + SystemMessage(error));
    }
    return {};
}

SerialError ComOpenRefusal(DWORD error, const std::string& name) {
    const std::string opening = "cannot open " + ShownName(name) + ": ";
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Refusal(SerialErrorKind::NotFound, error, opening + "the port does not exist");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return Refusal(SerialErrorKind::InUse, error, opening + "it is in use by another program");
    default:
        return Refusal(SerialErrorKind::Failed, error, opening + SystemMessage(error));
    }
}

std::string TimeoutsRefusedWarning(DWORD error, const std::string& name) {
    return ShownName(name) + ": the port's driver refused its time-outs (" + SystemMessage(error) +
           "); the port keeps the ones it had, so a write the receiver does not take may end "
           "early or wait until the load ends";
}
