// A station's ports on Windows (station/Ports.h).
#include "station/Ports.h"

#include "ComNames.h"
#include "DeviceEnumKey.h"
#include "SerialCommKey.h"
#include "SlowPortNotice.h"

// The registry tells of an FTDI adapter's timer; it is the user's to change.
std::string SlowLineNotice(const std::string& name, unsigned baud) {
    if (!ComPortNumber(name))
        return {};
    return SlowPortNotice(
        name, AdapterOfPort(ReadPortClaims(HKEY_LOCAL_MACHINE, kDeviceEnumKey), name), baud);
}

bool ExpandDeviceNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                       std::string& error, std::vector<std::string>* unmatched) {
    if (unmatched)
        unmatched->clear(); // a COM port is named, never matched
    return ExpandComNames(given, devices, error);
}

std::string PortListing() {
    std::vector<ComPortEntry> ports = ReadSerialCommKey(HKEY_LOCAL_MACHINE, kSerialCommKey);
    const std::vector<PortClaim> claims = ReadPortClaims(HKEY_LOCAL_MACHINE, kDeviceEnumKey);
    for (ComPortEntry& port : ports)
        port.adapter = AdapterOfPort(claims, port.port);
    return FormatComPortList(std::move(ports));
}
