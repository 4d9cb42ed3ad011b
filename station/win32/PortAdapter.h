// The USB adapter behind a COM port, as the system's device tree
// (HKLM\SYSTEM\CurrentControlSet\Enum) records it: FTDI's driver keeps its
// devices under the branch FTDIBUS, with the adapter's latency timer beside
// the port's name; other USB serial drivers (usbser for CDC ACM, CH341SER,
// silabser, Ser2pl, ...) under USB, each named by its service. The tree
// also remembers devices that are unplugged: a device there now has a
// Control key. Nothing here reads the registry (DeviceEnumKey.h does).
#pragma once

#include <string>
#include <vector>

struct PortAdapter {
    std::string branch;              // FTDIBUS or USB; empty: nothing known
    std::string service;             // its driver's service: FTSER2K, usbser, CH341SER_A64, ...
    std::string vendorId, productId; // four hex digits each, lower case; empty if not named
    int latencyTimerMs = -1;         // FTDI's LatencyTimer in ms; -1: none
    bool present = false;            // plugged in now (its key has Control)
};

// A device of the tree that names a port in its Device Parameters (PortName).
struct PortClaim {
    std::string port;
    PortAdapter adapter;
};

// The vendor and product ids that a device's key names (VID_0403+PID_6001+...
// under FTDIBUS, VID_1A86&PID_7523&MI_00 under USB), lower case.
void ReadUsbIds(const std::string& deviceKey, PortAdapter& adapter);

// The adapter behind port: the one device that claims it; of several (one
// remembered from before beside one plugged in), the one present; nothing
// (an empty branch) when that does not settle it.
PortAdapter AdapterOfPort(const std::vector<PortClaim>& claims, const std::string& port);

// The adapter for --list: "USB 0403:6001  FTDI  (FTSER2K)  latency timer
// 16 ms: slow"; empty when nothing is known.
std::string DescribeAdapter(const PortAdapter& adapter);

// Where an administrator sets an FTDI port's latency timer.
std::string LatencyTimerSetting(const std::string& port);
