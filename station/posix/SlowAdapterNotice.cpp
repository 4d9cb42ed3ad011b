#include "SlowAdapterNotice.h"

#include "base/ShownName.h"

#include <cstdio>

const char kLatencyTimerUdevRule[] =
    "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";

std::string SlowAdapterNotice(const std::string& device, int timerMs, unsigned baud) {
    if (!IsSlowLatencyTimer(timerMs) || baud == 0)
        return {};
    const long percent = LatencyTimerCostPercent(timerMs, baud);
    const std::string timer = std::to_string(timerMs) + " ms";
    char average[32];
    std::snprintf(average, sizeof average, "%g ms", AverageTimerWaitMs(timerMs));
    return "qpkload: " + ShownName(device) + ": the USB adapter's latency timer stays at " + timer +
           ",\n"
           "  low latency not taken: each request of the receiver waits for the timer, " +
           average + " on average,\n  and a load at " + std::to_string(baud) +
           " baud takes about " + std::to_string(percent) +
           "% longer. This udev rule sets the timer to 1 ms for good\n"
           "  (in /etc/udev/rules.d/99-usb-serial.rules; then plug the adapter in again):\n"
           "    " +
           kLatencyTimerUdevRule + "\n";
}
