// The devices a run loads, from the --device values as given: each value may
// be a comma list, and each item a path (a /dev/serial/by-id name is kept as
// it is: it is the stable one) or a glob (/dev/ttyUSB*), expanded once when
// the program starts, in sorted order. An item that exists as given is that
// path, even when it holds a glob's characters. A glob picks serial lines
// only: the terminals of the system (SystemTerminals.h, by sysfs, a folder
// laid out as /sys is) are left out of its matches, and opened only when
// named as they are. A glob that matches nothing else, one past its bounds
// (BoundedGlob.h), an empty item, and one device named twice (also by two
// names, say its by-id link and /dev/ttyUSB0, or two nodes of one device
// number) make a wrong command line.
#pragma once

#include <string>
#include <vector>

// False with a one-line reason in error. Given unmatched (a station, which
// waits for adapters to come), a glob that matches nothing is no mistake but
// is put there, as given.
bool ExpandDevices(const std::vector<std::string>& given, std::vector<std::string>& devices,
                   std::string& error, const std::string& sysfs,
                   std::vector<std::string>* unmatched = nullptr);
