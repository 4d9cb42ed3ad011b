// The notice for a line whose USB adapter holds the receiver's bytes for its
// latency timer although qpkload asked for low latency (an older driver, or
// one that does not offer it): what the timer is, what it costs, and the udev
// rule that sets it to 1 ms for good. Shown once a run for each device, on
// stderr, never under --quiet.
#pragma once

#include "station/AdapterLatency.h"

#include <string>

// The rule for /etc/udev/rules.d that sets ftdi_sio's timer to 1 ms for good.
extern const char kLatencyTimerUdevRule[];

// The notice for device at baud with the adapter's timer at timerMs, with its
// newline; empty when there is nothing to say (no timer known: timerMs < 0).
std::string SlowAdapterNotice(const std::string& device, int timerMs, unsigned baud);
