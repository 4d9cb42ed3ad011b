// The serial devices this machine has, read from sysfs the way the kernel
// lays them out: /sys/class/tty/NAME links to the tty's node under
// /sys/devices, whose `device` link leads to the hardware behind it.
// - A USB adapter's tty lies below its USB interface (ttyACM: the interface
//   itself; ttyUSB: a port of usb-serial below it), and that below the USB
//   device, which holds idVendor, idProduct, manufacturer, product, serial.
// - An on-board UART (serial8250, uart-pl011 and every other driver of the
//   serial core) says in `type` what the serial core found at its address
//   and in `uartclk` its clock: a slot where no UART answered (type 0) or
//   with no clock (but the PL011, whose clock is read at its first opening)
//   is left out. Newer kernels put the serial core's own controller and
//   port devices (bus serial-base) between the UART and its tty; the driver
//   named is the UART's, above them. A UART on a PCI card (8250_pci) has
//   its card, on bus pci, as its hardware.
// - A device whose node lies in a folder of /dev has its '/' spelt '!' in
//   sysfs: class/tty/usb!ttyU0 is /dev/usb/ttyU0.
// - Virtual terminals, consoles and pseudo-terminals have no `device` link.
// /dev/serial/by-id holds udev's stable names for USB adapters.
#pragma once

#include "DeviceAccess.h"

#include <string>
#include <vector>

struct SerialPortInfo {
    std::string name;       // ttyUSB0 (usb/ttyU0 for /dev/usb/ttyU0)
    std::string devicePath; // /dev/ttyUSB0
    std::string driver;     // ftdi_sio, cdc_acm, serial8250, ...
    bool usb = false;
    std::string vendorId, productId; // four hex digits each
    std::string manufacturer, product, serial;
    std::string interfaceNumber;   // bInterfaceNumber of a USB adapter's port
    std::string uartType;          // an on-board UART's `type` (non-zero)
    bool pciCard = false;          // that UART is on a PCI card (8250_pci), not the board
    std::vector<std::string> byId; // /dev/serial/by-id/... names of it
    int latencyTimerMs = -1;       // a USB adapter's latency timer (ftdi_sio); -1: none shown
    bool kernelConsole = false;    // the kernel writes its messages here (SystemTerminals.h)
};

// Every serial device that sysfs (a folder laid out as /sys is: SysfsRoot()
// for the machine) shows, with its by-id names from dev (as /dev is), by
// path in the order of the numbers in it (ttyS2 before ttyS10). Paths in
// the result are as the machine sees them (/dev/...).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfs, const std::string& dev);

// The listing for a person: a line per device (its path, what it is, its
// USB identity, its driver, its latency timer, that it is the kernel's
// console), the by-id names indented
// below it, the udev rule for a timer above 2 ms, and a line with the fix
// for a device this user may not open. access gives each device's access.
std::string FormatPortList(const std::vector<SerialPortInfo>& ports,
                           const std::vector<DeviceAccess>& access);
