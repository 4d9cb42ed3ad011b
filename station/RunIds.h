// Ids of a station's units that stay unique across runs and stations: a
// random run id made once as the station starts, and the unit's number in
// the run ("3f9a0c1d2e4b5a69-17"). A consumer that may get a record twice
// (a broker delivers at least once) drops the second by its id.
#pragma once

#include <cstdint>
#include <string>

// 64 bits from the system's random source, as 16 lower-case hex digits.
std::string NewRunId();
// RUN-COUNT.
std::string UnitId(const std::string& runId, std::uint64_t count);
