// COM ports by name. Windows reads a bare COM1 to COM9 as the device
// anywhere, but COM10 and above only in the device namespace (\\.\COM10, the
// form every port is opened by here). A port is named as COM7, com7, \\.\COM7
// or \\?\COM7; another device of the namespace, such as a virtual port
// driver's \\.\CNCA0, is taken as given.
#pragma once

#include <string>

// The name is in the device namespace: \\.\ or \\?\ and something after it.
bool IsInDeviceNamespace(const std::string& name);
// The name without the namespace's prefix: COM12 for \\.\COM12 and \\?\COM12.
std::string WithoutDeviceNamespace(const std::string& name);

// The number of a COM port named COM7, com7, \\.\COM7 or \\?\COM7 (1 to
// 4096, no leading zero); 0 for any other name.
unsigned ComPortNumber(const std::string& name);

// What two names of one port have in common: COM7 for COM7, com7, \\.\COM7
// or \\?\com7; a driver's own device (\\.\CNCA0) by its name in capitals.
std::string ComPortKey(const std::string& name);

// The name a port is opened by: \\.\COM12 for COM12, a device path as given.
std::string ComOpenName(const std::string& device);
