// The devices of the system's device tree that name a COM port, read from
// HKLM\SYSTEM\CurrentControlSet\Enum as the drivers lay them out:
//   FTDIBUS\VID_0403+PID_6001+A50285BIA\0000            Service = FTSER2K
//     Device Parameters     PortName = COM12, LatencyTimer = 16 (REG_DWORD)
//   USB\VID_2341&PID_0043\55731323736351D0E1B1          Service = usbser
//     Device Parameters     PortName = COM5
// Any user may read them. Reading is bounded (so many devices a branch,
// instances a device) and takes what it can: a key that is missing or may
// not be read, a value of another type or too long, is passed over.
#pragma once

#include "PortAdapter.h"

#include <vector>
#include <windows.h>

constexpr wchar_t kDeviceEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum";

// Every device under the branches FTDIBUS and USB of the key at path under
// root, laid out as Enum is, that names a port.
std::vector<PortClaim> ReadPortClaims(HKEY root, const wchar_t* path);
