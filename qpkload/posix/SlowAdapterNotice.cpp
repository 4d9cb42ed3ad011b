#include "SlowAdapterNotice.h"

#include "serial/ShownName.h"

#include <cmath>
#include <cstdio>

namespace {

// A block at the line's rate: the receiver's 12-byte request and the answer
// to it, 8 bytes and 255 of the file, at 10 bits a byte.
constexpr double kBitsPerBlock = (12 + 8 + 255) * 10.0;

} // namespace

std::string SlowAdapterNotice(const std::string& device, int timerMs, unsigned baud) {
    if (timerMs <= kFastLatencyTimerMs || baud == 0)
        return {};
    // Each request waits for the timer's next tick: half the timer on average.
    const double waitMs = timerMs / 2.0;
    const double blockMs = kBitsPerBlock * 1000.0 / baud;
    const long percent = std::lround(100.0 * waitMs / blockMs);
    const std::string timer = std::to_string(timerMs) + " ms";
    char average[32];
    std::snprintf(average, sizeof average, "%g ms", waitMs);
    return "qpkload: " + ShownName(device) + ": the USB adapter's latency timer stays at " + timer +
           ",\n"
           "  low latency not taken: each request of the receiver waits for the timer, " +
           average + " on average,\n  and a load at " + std::to_string(baud) +
           " baud takes about " + std::to_string(percent) +
           "% longer. This udev rule sets the timer to 1 ms for good\n"
           "  (in /etc/udev/rules.d/99-usb-serial.rules; then plug the adapter in again):\n"
           "    ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
           "ATTR{latency_timer}=\"1\"\n";
}
