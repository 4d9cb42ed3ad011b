// The serial devices this machine has, read from sysfs the way the kernel
// lays them out: /sys/class/tty/NAME links to the tty's node under
// /sys/devices, whose `device` link leads to the hardware behind it.
// - A USB adapter's tty lies below its USB interface (ttyACM: the interface
//   itself; ttyUSB: a port of usb-serial below it), and that below the USB
//   device, which holds idVendor, idProduct, manufacturer, product, serial.
// - An on-board UART (serial8250 and the like) says in `type` what the
//   serial core found at its address: 0 (no UART answered) is left out.
// - Virtual terminals, consoles and pseudo-terminals have no `device` link.
// /dev/serial/by-id holds udev's stable names for USB adapters.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct SerialPortInfo {
    std::string name;       // ttyUSB0
    std::string devicePath; // /dev/ttyUSB0
    std::string driver;     // ftdi_sio, cdc_acm, serial8250, ...
    bool usb = false;
    std::string vendorId, productId; // four hex digits each
    std::string manufacturer, product, serial;
    std::string interfaceNumber;   // bInterfaceNumber of a USB adapter's port
    std::string uartType;          // an on-board UART's `type` (non-zero)
    std::vector<std::string> byId; // /dev/serial/by-id/... names of it
};

// Every serial device under root ("" for the machine itself; a test passes a
// folder laid out as sysfs and /dev are), sorted by name. Paths in the result
// are as the machine sees them (/dev/..., without root).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& root = "");

// Whether a user may open a device with this status for reading and writing,
// and when not, the group that would let them (empty when none would).
struct DeviceAccess {
    bool allowed = false;
    std::string group;
};
DeviceAccess AccessFor(const struct stat& device, uid_t uid, const std::vector<gid_t>& groups);

// The listing for a person: a line per device (its path, what it is, its
// USB identity), the by-id names indented below it, and a line with the fix
// for a device this user may not open. accessOf gives each device's access.
std::string FormatPortList(const std::vector<SerialPortInfo>& ports,
                           const std::vector<DeviceAccess>& access);
