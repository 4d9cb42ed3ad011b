// A USB adapter's latency timer as its driver shows it in sysfs (ftdi_sio's
// latency_timer, which reads 1 while low latency is set): the tty's node
// /sys/dev/char/MAJOR:MINOR leads to the port, which holds the attribute.
// Other devices have none.
#pragma once

#include <string>
#include <sys/types.h>

// Where sysfs is: $QPKLOAD_SYSFS when set (a test's own tree), else /sys.
// Every reader of sysfs takes it as an argument: the notice, --list.
std::string SysfsRoot();

// The latency timer in ms of the tty with this device number under sysfs;
// -1 when it has none.
int LatencyTimerMs(const std::string& sysfs, dev_t device);

// The same of the tty whose folder in sysfs this is (class/tty/ttyUSB0, or
// dev/char/188:0).
int LatencyTimerOfTty(const std::string& ttyFolder);
