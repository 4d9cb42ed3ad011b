// COM ports by name, on the command line and in the system's list of them.
// Windows reads a bare COM1 to COM9 as the device anywhere, but COM10 and
// above only in the device namespace (\\.\COM10, the form every port is
// opened by here). A port is named on the command line as COM7, com7,
// \\.\COM7 or \\?\COM7 and shown as it was given; another device of the
// namespace, such as a virtual port driver's \\.\CNCA0, is taken as given.
// There are no globs: ports are named one by one.
#pragma once

#include "PortAdapter.h"

#include <string>
#include <utility>
#include <vector>

// The number of a COM port named COM7, com7, \\.\COM7 or \\?\COM7 (1 to
// 4096, no leading zero); 0 for any other name.
unsigned ComPortNumber(const std::string& name);

// What two names of one port have in common: COM7 for COM7, com7, \\.\COM7
// or \\?\com7; a driver's own device (\\.\CNCA0) by its name in capitals.
std::string ComPortKey(const std::string& name);

// The name a port is opened by: \\.\COM12 for COM12, a device path as given.
std::string ComOpenName(const std::string& device);

// The --device values as given, each a comma list, into the run's ports in
// their order and spelling, each named once (COM7 and \\.\com7 are one
// port). False with a one-line reason: an empty item, a name that is no
// port, a pattern, one port named twice.
bool ExpandComNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                    std::string& error);

// One entry of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: the port ("COM12", the
// value's data) and the driver's device behind it (the value's name,
// "\Device\Serial11"), and the USB adapter where the device tree names one.
struct ComPortEntry {
    ComPortEntry(std::string port, std::string device, PortAdapter adapter = {})
        : port(std::move(port)), device(std::move(device)), adapter(std::move(adapter)) {}
    std::string port;
    std::string device;
    PortAdapter adapter;
};
// The listing for a person: one line a port, by number (COM2 before COM10),
// its device beside it and its adapter beside that, each in a column of its
// own however many characters the names hold, with where to set an FTDI
// adapter's latency timer above 2 ms below it; a line that says so when
// there is no port.
std::string FormatComPortList(std::vector<ComPortEntry> ports);
