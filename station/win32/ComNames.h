// COM ports on the command line and in the system's list of them, by the
// names serial/win32/ComPortName.h reads. A port is shown as it was given.
// There are no globs: ports are named one by one.
#pragma once

#include "PortAdapter.h"
#include "serial/win32/ComPortName.h"

#include <string>
#include <utility>
#include <vector>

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
