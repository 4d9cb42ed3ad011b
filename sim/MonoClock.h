// Monotonic time points and durations in nanoseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>

using MonoTime = std::int64_t;

constexpr MonoTime kNever = std::numeric_limits<MonoTime>::max();
constexpr MonoTime kNanosPerMilli = 1000000;
constexpr MonoTime kNanosPerSecond = 1000000000;

inline MonoTime MonoNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<MonoTime>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// A deadline ms milliseconds after `from`; 0 ms means "no deadline" when noneIfZero is set.
inline MonoTime DeadlineAfterMs(MonoTime from, std::uint32_t ms, bool noneIfZero = false) {
    if (noneIfZero && ms == 0)
        return kNever;
    return from + static_cast<MonoTime>(ms) * kNanosPerMilli;
}

inline timespec ToTimespec(MonoTime duration) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(duration / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(duration % kNanosPerSecond);
    return ts;
}
