// A station's ports on Linux (station/Ports.h).
#include "station/Ports.h"

#include "DeviceAccess.h"
#include "DeviceList.h"
#include "LatencyTimer.h"
#include "PortList.h"
#include "SlowAdapterNotice.h"

#include <sys/stat.h>

// Low latency was asked for as the line opened: sysfs tells whether it took.
std::string SlowLineNotice(const std::string& name, unsigned baud) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return {};
    return SlowAdapterNotice(name, LatencyTimerMs(SysfsRoot(), st.st_rdev), baud);
}

bool ExpandDeviceNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                       std::string& error, std::vector<std::string>* unmatched) {
    return ExpandDevices(given, devices, error, SysfsRoot(), unmatched);
}

std::string PortListing() {
    const std::vector<SerialPortInfo> ports = ListSerialPorts(SysfsRoot(), "/dev");
    std::vector<DeviceAccess> access;
    for (const SerialPortInfo& port : ports)
        access.push_back(AccessTo(port.devicePath));
    return FormatPortList(ports, access);
}
