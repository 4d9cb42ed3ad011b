// --log FILE: a record of every unit's end, one JSON object a line appended
// to FILE (its fields: docs/station.md), so that each receiver loaded can be
// traced to the image it got. Each line is synced to the disk with those
// written in the same go. FILE is never truncated; one whose last line was cut off (a power
// cut) gets its newline first, so that no record runs into the next.
// Lines are written by a thread of the log's own: a disk that is slow to
// sync never holds up the main loop, which keeps the watchdogs and the
// signals. What waits is written in one go and synced once (a slow disk
// drains a backlog in a few syncs). A record the disk refuses (full) stays
// queued, in order, and is tried again every second; a write cut short is
// taken back first. Every member may be called from any thread.
#pragma once

#include "protocol/LoadOutcome.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class IAppendFile;

// The exit status of a run that ended with records it could not write: a
// station's record is its product, so this outranks any unit's outcome.
constexpr int kExitLogUnwritten = 16;

struct UnitRecord {
    std::int64_t unixSeconds = 0; // when it ended
    std::string device;           // as given
    int unit = 0;                 // its number on the device, from 1
    LoadOutcome outcome = LoadOutcome::Stopped;
    std::int64_t bytes = 0;
    double seconds = 0;
    std::string file;   // as given
    std::string sha256; // of the image served
    std::string id;     // unique to the unit across runs (RunIds.h); none: not in the line
};

// The record's line, newline included.
std::string UnitRecordLine(const UnitRecord& record);
// "2026-12-17T01:02:03Z": seconds since 1970 in UTC as RFC 3339 gives them.
std::string Rfc3339Utc(std::int64_t unixSeconds);

// What the log tells the user as it writes: a write refused, the log taking
// records again, records it could not write. A sentence without a newline;
// called on the log's writer thread, or on the thread that closes it.
class ILogNotices {
public:
    virtual void LogNotice(const std::string& sentence) = 0;
    // bytes more of the file are written and synced (whole lines, on the
    // writer thread): what a reader of the file may now take as recorded.
    virtual void LogSynced(std::size_t /*bytes*/) {}

protected:
    ~ILogNotices() = default;
};

class CUnitLog {
public:
    // Null with why not, for the user. Problems while writing go to notices.
    static std::unique_ptr<CUnitLog> Open(const std::string& path, ILogNotices& notices,
                                          std::string& problem);
    // Over a file opened already, which path names for the user.
    static std::unique_ptr<CUnitLog> Over(std::unique_ptr<IAppendFile> file, std::string path,
                                          ILogNotices& notices);
    ~CUnitLog();
    CUnitLog(const CUnitLog&) = delete;
    CUnitLog& operator=(const CUnitLog&) = delete;

    // A station begins no unit while this many records wait for the disk:
    // a full disk then holds the station up instead of losing records (each
    // line may still end the unit it has, so a few more may wait).
    static constexpr std::size_t kPendingBound = 1000;

    void Write(const UnitRecord& record);
    // Records given and not yet on the disk.
    std::size_t Pending() const { return m_nPending.load(std::memory_order_acquire); }
    bool Full() const { return Pending() >= kPendingBound; }
    // The last write was refused (records wait); said to notices as it
    // changes, both ways.
    bool Refused() const { return m_bRefused.load(std::memory_order_acquire); }
    // Writes what waits (a disk that refuses gets one more try), and ends the
    // writer: the records that could not be written, said to notices. The
    // destructor does it too; later calls give the same count.
    std::size_t Close();

private:
    CUnitLog(std::unique_ptr<IAppendFile> file, std::string path, ILogNotices& notices);
    void WriteLines();
    void Say(const std::string& sentence) { m_notices.LogNotice(sentence); }

    const std::unique_ptr<IAppendFile> m_file; // the writer's alone
    const std::string m_path;
    ILogNotices& m_notices;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;        // under m_lock; the first ones may be being written
    bool m_bClosing = false;                // under m_lock
    std::string m_lastProblem;              // under m_lock
    std::atomic<std::size_t> m_nPending{0}; // m_lines.size(), for any thread
    std::atomic<bool> m_bRefused{false};
    std::size_t m_nUnwritten = 0; // once closed
    bool m_bClosed = false;       // the caller's
    std::thread m_writer;         // last: started once the rest is there
};
