// Whether this process may open a device for reading and writing, as the
// kernel will judge it when the device is opened (the mode, every group of
// the process, an access ACL), and when it may not, the group that would let
// it in: the fix qpkload --list offers.
#pragma once

#include <string>

struct DeviceAccess {
    bool allowed = false;
    std::string group; // empty when joining no group would help
};

DeviceAccess AccessTo(const std::string& devicePath);
