// qpkload --json: one JSON object a line on stdout for every event, so that
// a station program or a log collector can read them as they come. Every
// object starts with "schema" (the version of this layout, kJsonSchema) and
// "event"; docs/station.md lists the events and their fields.
// Strings are UTF-8: control characters (C0, DEL and C1) are escaped as
// \uXXXX, and a byte that is not part of valid UTF-8 (a device name can hold
// any byte) becomes U+FFFD, so that every line parses.
#pragma once

#include "protocol/LoadOutcome.h" // an outcome's JSON name: JsonOutcomeName

#include <cstdint>
#include <string>

constexpr int kJsonSchema = 1;

// A JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

// One event line: {"schema":1,"event":"NAME",...fields in the order added}\n;
// made without an event, an object of the fields alone (a unit's record).
class CJsonLine {
public:
    CJsonLine() = default;
    explicit CJsonLine(const char* event);
    CJsonLine& Add(const char* key, const std::string& text);
    CJsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
    CJsonLine& Add(const char* key, std::int64_t number);
    CJsonLine& Add(const char* key, int number) { return Add(key, std::int64_t{number}); }
    // Seconds with millisecond resolution.
    CJsonLine& AddSeconds(const char* key, double seconds);
    std::string Line() const { return m_text + "}\n"; }

private:
    void Key(const char* key);
    std::string m_text = "{";
};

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
