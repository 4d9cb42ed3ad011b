// A station's serial ports as each system knows them (station/posix: sysfs
// and /dev; station/win32: the SERIALCOMM key and the device tree): the
// devices named for a run, the list shown to a person, and what the user
// should know of a line that will be slow.
#pragma once

#include <string>
#include <vector>

// Once the line to the device named so is open (serial/SerialLine.h): what
// the user should know of a line that will be slow (a USB adapter that holds
// the receiver's bytes), lines with their newlines; empty when there is
// nothing to say.
std::string SlowLineNotice(const std::string& name, unsigned baud);

// The --device values as given (each may be a comma list; on Linux an item
// may be a glob) expanded into the devices of the run, each once. False with
// a one-line reason: a wrong command line. Given unmatched, a glob that
// matches nothing is put there instead of being a mistake.
bool ExpandDeviceNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                       std::string& error, std::vector<std::string>* unmatched = nullptr);

// The serial ports this machine has, for a person (qpkload --list).
std::string PortListing();
