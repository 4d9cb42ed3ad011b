// What a run achieved, and the one-line summary printed at its end.
#pragma once

#include "MonoClock.h"

#include <cstdint>
#include <cstdio>
#include <vector>

enum class RunResult { Ok, Incomplete, Mismatch, Fail, Timeout };

struct TransferStats {
    std::uint64_t bytes = 0;  // image bytes stored from answers
    std::uint32_t blocks = 0; // image blocks answered
    std::uint32_t failures = 0;
    MonoTime startedAt = 0; // when START was first sent; 0 if never
    MonoTime endedAt = 0;
    std::vector<MonoTime> latencies;

    // Takes in a unit played after those already in: counts and latencies
    // add up, the time runs from the first START to the last unit's end.
    void Add(const TransferStats& unit);
};

// The run's result from those of its units: the one that ranks first in the
// order the results are checked in (timeout, fail, incomplete, mismatch, ok).
RunResult WorseResult(RunResult a, RunResult b);

void PrintUnitLine(std::FILE* out, std::uint32_t unit, RunResult result,
                   const TransferStats& stats);

void PrintSummary(std::FILE* out, RunResult result, const TransferStats& stats,
                  const char* faultName);
