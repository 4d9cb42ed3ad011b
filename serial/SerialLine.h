// A serial line opened by the name the user knows it by (COM7, /dev/ttyUSB0)
// at one of the line speeds, as the transfer core's link: each system's
// serial device implements it (serial/win32 the COM port, serial/posix the
// tty device), and a front end that serves any device (qpkload) reaches it
// through this alone.
//
// An open fails with one error type for every system: what kind of refusal
// it is, the system's own code and a sentence for the user. The device is
// ours alone while open, in raw 8N1 at the speed; a host that borrows it from
// its user asks for it to be given back as it was found, and one that must
// know when it goes away (a USB adapter pulled) sets a handler for that.
#pragma once

#include "serial/Link.h"

#include <functional>
#include <memory>
#include <string>

enum class SerialErrorKind {
    None,
    NotFound,         // no such device, or nothing behind it (an adapter unplugged)
    NoPermission,     // there, but this user may not open it
    NotASerialDevice, // there, but no serial line (a file, a directory, NUL)
    InUse,            // another program holds it
    UsersTerminal,    // the terminal we run in, or our stdin, stdout or stderr
    BadSpeed,         // not a line speed, or one the device does not take
    Failed            // anything else the system refused
};

// Like std::error_code, it tests true when there is an error.
struct SerialError {
    SerialErrorKind kind = SerialErrorKind::None;
    int code = 0;     // the system's (errno, GetLastError) for the call that failed; 0 if none
    std::string text; // one sentence for the user, naming the device
    explicit operator bool() const { return kind != SerialErrorKind::None; }
};

class ISerialLine : public ILink {
public:
    // Set before Open: runs once, on the line's own thread, when the
    // device has gone away (a USB adapter pulled, the other end of a pty
    // closed). It may call Close. Without one, a line that went away shows
    // as the receiver's silence.
    virtual void SetGoneHandler(std::function<void()> handler) = 0;
    // Set before Open: Close gives the device back with the settings
    // Open found. Off by default: the device keeps what the line set.
    virtual void SetRestoreOnClose(bool restore) = 0;
    // Opens the device by the name the user gave, ours alone, in raw 8N1 at
    // baud, and starts receiving into the queue. A failure leaves the device
    // as it was.
    virtual SerialError Open(const std::string& name, unsigned baud) = 0;
    // After an Open that succeeded: what of the set-up the device's driver
    // refused while the line works all the same, one sentence naming the
    // device; empty when it took everything.
    virtual std::string SetupWarning() const = 0;
};

// The serial line of the system the program runs on.
std::unique_ptr<ISerialLine> MakeSerialLine();

// Every Open's first check: baud is one of the line speeds, or BadSpeed.
SerialError CheckLineSpeed(unsigned baud);
