#include "AdapterLatency.h"

#include <cmath>

namespace {

// A block at the line's rate: the receiver's 12-byte request and the answer
// to it, 8 bytes and 255 of the file, at 10 bits a byte.
constexpr double kBitsPerBlock = (12 + 8 + 255) * 10.0;

} // namespace

bool IsSlowLatencyTimer(int timerMs) {
    return timerMs > kFastLatencyTimerMs;
}

double AverageTimerWaitMs(int timerMs) {
    return timerMs / 2.0;
}

long LatencyTimerCostPercent(int timerMs, unsigned baud) {
    if (!IsSlowLatencyTimer(timerMs) || baud == 0)
        return 0;
    const double blockMs = kBitsPerBlock * 1000.0 / baud;
    return std::lround(100.0 * AverageTimerWaitMs(timerMs) / blockMs);
}
