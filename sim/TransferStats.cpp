/*
 * Adds up the figures of single units and prints them as one line per unit and a final summary.
 * WorseResult combines two outcomes, and both printers share the same timing helpers.
 */
#include "TransferStats.h"

#include <algorithm>
#include <cinttypes>

namespace {

const char* ResultName(RunResult result) {
    switch (result) {
    case RunResult::Ok:
        return "ok";
    case RunResult::Incomplete:
        return "incomplete";
    case RunResult::Mismatch:
        return "mismatch";
    case RunResult::Fail:
        return "fail";
    case RunResult::Timeout:
        return "timeout";
    }
    return "fail";
}

// Orders the results by severity for WorseResult, higher being worse. The order differs from that
// in ResultName: Incomplete outranks Mismatch.
int Rank(RunResult result) {
    switch (result) {
    case RunResult::Ok:
        return 0;
    case RunResult::Mismatch:
        return 1;
    case RunResult::Incomplete:
        return 2;
    case RunResult::Fail:
        return 3;
    case RunResult::Timeout:
        return 4;
    }
    return 3;
}

// A start of 0 means the clock never started, which gives a duration of 0.
MonoTime Elapsed(const TransferStats& stats) {
    return stats.startedAt != 0 ? stats.endedAt - stats.startedAt : 0;
}

double Seconds(const TransferStats& stats) {
    return static_cast<double>(Elapsed(stats)) / kNanosPerSecond;
}

// Nearest-rank percentile of sorted values, in whole microseconds.
std::int64_t PercentileMicros(const std::vector<MonoTime>& sorted, int percent) {
    if (sorted.empty())
        return 0;
    // Adding 99 rounds the division up. Ten samples give rank 5 for the median and (990 + 99) /
    // 100 = 10 for p99, the largest sample.
    std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
    rank = std::max<std::size_t>(rank, 1);
    return sorted[rank - 1] / 1000;
}

} // namespace

void TransferStats::Add(const TransferStats& unit) {
    bytes += unit.bytes;
    blocks += unit.blocks;
    failures += unit.failures;
    // The first start is kept while the end is overwritten, so units must be added in playing
    // order. The total time then includes the gaps between them.
    if (startedAt == 0)
        startedAt = unit.startedAt;
    endedAt = unit.endedAt;
    latencies.insert(latencies.end(), unit.latencies.begin(), unit.latencies.end());
}

RunResult WorseResult(RunResult a, RunResult b) {
    return Rank(a) >= Rank(b) ? a : b;
}

void PrintUnitLine(std::FILE* out, std::uint32_t unit, RunResult result,
                   const TransferStats& stats) {
    std::fprintf(out, "receiver_sim: unit=%" PRIu32 " result=%s bytes=%" PRIu64 " time=%.3fs\n",
                 unit, ResultName(result), stats.bytes, Seconds(stats));
    std::fflush(out);
}

void PrintSummary(std::FILE* out, RunResult result, const TransferStats& stats,
                  const char* faultName) {
    // Sorting a copy leaves the recorded order in `stats` untouched.
    std::vector<MonoTime> sorted = stats.latencies;
    std::sort(sorted.begin(), sorted.end());
    const MonoTime elapsed = Elapsed(stats);
    // Multiplies in floating point before dividing, and yields 0 instead of dividing by an empty
    // duration.
    const std::uint64_t blocksPerSecond =
        elapsed > 0
            ? static_cast<std::uint64_t>(stats.blocks * static_cast<double>(kNanosPerSecond) /
                                         static_cast<double>(elapsed))
            : 0;
    std::fprintf(out,
                 "receiver_sim: result=%s bytes=%" PRIu64 " blocks=%" PRIu32
                 " time=%.3fs blocks_per_s=%" PRIu64 " latency_median_us=%" PRId64
                 " latency_p99_us=%" PRId64 " fault=%s failures=%" PRIu32 "\n",
                 ResultName(result), stats.bytes, stats.blocks, Seconds(stats), blocksPerSecond,
                 PercentileMicros(sorted, 50), PercentileMicros(sorted, 99), faultName,
                 stats.failures);
    std::fflush(out);
}
