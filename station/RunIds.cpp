#include "RunIds.h"

#include <cstdio>
#include <random>

// std::random_device reads the system's source (getrandom or /dev/urandom
// on Linux, rand_s on Windows); two of its 32-bit draws make the run id.
std::string NewRunId() {
    std::random_device source;
    const std::uint64_t high = source();
    const std::uint64_t low = source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>((high << 32) | (low & 0xffffffffu)));
    return text;
}

std::string UnitId(const std::string& runId, std::uint64_t count) {
    return runId + "-" + std::to_string(count);
}
