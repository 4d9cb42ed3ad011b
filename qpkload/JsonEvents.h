// qpkload --json: one JSON object a line on stdout for every event, so that
// a station program or a log collector can read them as they come. Every
// object starts with "schema" (the version of this layout, kJsonSchema) and
// "event"; docs/station.md lists the events and their fields.
// They are written as every JSON line is (base/JsonLine.h).
#pragma once

#include "base/JsonLine.h"
#include "protocol/LoadOutcome.h" // an outcome's JSON name: JsonOutcomeName

#include <cstdint>
#include <string>

constexpr int kJsonSchema = 1;

// An event's line: {"schema":1,"event":"NAME", then the fields added.
CJsonLine JsonEvent(const char* event);

// When a progress event is due: each time the share served crosses another
// 10% and at most once a second (a step crossed sooner waits for the second
// to pass). 100% belongs to the finished event.
class CJsonProgressSteps {
public:
    // The step (10, 20, ... 90) to report now, or 0.
    int Due(std::int64_t done, std::int64_t total, double nowSec);

private:
    int m_reported = 0;
    double m_lastSec = -1;
};
