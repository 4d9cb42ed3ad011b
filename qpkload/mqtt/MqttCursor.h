// The publisher's cursor beside the log (LOG.mqtt-cursor): the byte offset
// in the log up to which the broker has acknowledged every record. Written
// atomically (a temporary file renamed over it, the folder synced), so that
// a power cut leaves the old cursor or the new one, never half of one.
#pragma once

#include <cstdint>
#include <string>

std::string CursorPathOf(const std::string& logPath);

// The offset the file holds; false when it is missing (problem empty) or
// does not hold one (problem says what it holds).
bool ReadCursor(const std::string& path, std::uint64_t& offset, std::string& problem);
// False with the system's reason.
bool WriteCursor(const std::string& path, std::uint64_t offset, std::string& problem);

// Where publishing resumes in a log of logSize bytes whose byte before the
// cursor is byteBefore (ignored at 0). A cursor that cannot belong to this
// log (past its end, or not at a line's start: the log was replaced or cut)
// restarts from the beginning, with why: every record then goes again, and a
// consumer drops those it has by their id. Nothing is lost.
struct CursorStart {
    std::uint64_t offset = 0;
    std::string restartReason; // empty: resumed at the cursor
};
CursorStart ResumeAt(std::uint64_t cursor, std::uint64_t logSize, char byteBefore);
