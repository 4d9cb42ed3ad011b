// A USB serial adapter's latency timer: the adapter holds the receiver's bytes
// until it ticks, so every request waits for it. When that is worth a word,
// and what it costs a load, alike on Linux and Windows.
#pragma once

// A timer up to this is no cost worth a word.
constexpr int kFastLatencyTimerMs = 2;

// A known timer (timerMs >= 0) above kFastLatencyTimerMs.
bool IsSlowLatencyTimer(int timerMs);

// Each request waits for the timer's next tick: half the timer on average.
double AverageTimerWaitMs(int timerMs);

// How much longer a load at baud takes with the timer, in percent; 0 for a
// timer that is not slow.
long LatencyTimerCostPercent(int timerMs, unsigned baud);
