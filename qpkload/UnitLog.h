// --log FILE: a record of every unit's end, one JSON object a line appended
// to FILE (its fields: docs/station.md), so that each receiver loaded can be
// traced to the image it got. Each line is on the disk before the next is
// written. FILE is never truncated; one whose last line was cut off (a power
// cut) gets its newline first, so that no record runs into the next.
// Lines are written by a thread of the log's own: a disk that is slow to
// sync never holds up the main loop, which keeps the watchdogs and the
// signals. Every member may be called from any thread.
#pragma once

#include "TextOut.h"
#include "protocol/LoadOutcome.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class IAppendFile;

struct UnitRecord {
    std::int64_t unixSeconds = 0; // when it ended
    std::string device;           // as given
    int unit = 0;                 // its number on the device, from 1
    LoadOutcome outcome = LoadOutcome::Stopped;
    std::int64_t bytes = 0;
    double seconds = 0;
    std::string file;   // as given
    std::string sha256; // of the image served
};

// The record's line, newline included.
std::string UnitRecordLine(const UnitRecord& record);
// "2026-12-17T01:02:03Z": seconds since 1970 in UTC as RFC 3339 gives them.
std::string Rfc3339Utc(std::int64_t unixSeconds);

class CUnitLog {
public:
    // Null with why not, for the user. Problems while writing go to errors.
    static std::unique_ptr<CUnitLog> Open(const std::string& path, CRunOut& errors,
                                          std::string& problem);
    // Every record given is written first.
    ~CUnitLog();
    CUnitLog(const CUnitLog&) = delete;
    CUnitLog& operator=(const CUnitLog&) = delete;

    void Write(const UnitRecord& record);

private:
    CUnitLog(std::unique_ptr<IAppendFile> file, std::string path, CRunOut& errors);
    void WriteLines();

    const std::unique_ptr<IAppendFile> m_file; // the writer's alone
    const std::string m_path;
    CRunOut& m_errors;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines; // under m_lock
    bool m_bClosing = false;         // under m_lock
    std::thread m_writer;            // last: started once the rest is there
};
