// The notice for a COM port whose FTDI adapter holds the receiver's bytes for
// a latency timer above 2 ms: the timer, what it costs a load, and where an
// administrator sets it to 1 ms. qpkload.exe leaves the registry as it is.
// One line, shown once a run for each port, on stderr, never under --quiet.
#pragma once

#include "PortAdapter.h"

#include <string>

// The notice for device (as the user named it) at baud, with its newline;
// empty when there is nothing to say.
std::string SlowPortNotice(const std::string& device, const PortAdapter& adapter, unsigned baud);
