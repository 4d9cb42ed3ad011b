// The unit log (--log, station/UnitLog.h) as the page reads it: a unit's id
// is its line's number in the log (from 1), which stays the same across
// runs, as the log is only ever appended to. Lines that are not a record (a
// line cut off by a power cut) keep their number and are skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

// A record's line (newline or not) as the page's unit: {"entry":ENTRY, ...its fields}.
// Empty when the line is not a JSON object.
std::string UnitJson(std::uint64_t id, const std::string& recordLine);

// Each record of the log after line after, in order, until each returns
// false. False when the log cannot be read.
bool ReadLogRecords(const std::string& path, std::uint64_t after,
                    const std::function<bool(std::uint64_t id, const std::string& line)>& each);

// The last most records of the log (entry and line), oldest first; returns
// the number of lines the log holds (the entry before the next record's).
std::uint64_t ReadLastRecords(const std::string& path, std::size_t most,
                              std::deque<std::pair<std::uint64_t, std::string>>& last);

// The CSV header, and one record's line (its entry) as a CSV row, CRLF
// ended: the entry, then the record's fields in the header's order, quoted
// where they need it.
std::string CsvHeader();
std::string CsvRow(std::uint64_t entry, const std::string& recordLine);
