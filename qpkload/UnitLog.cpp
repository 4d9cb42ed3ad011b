/*
 * Appends one JSON line per unit to a file from a thread of its own, so that Write does not wait
 * for the disk. Write formats the record and queues it under m_lock; WriteLines takes the lines
 * out in order and appends them one by one. The destructor lets the queue drain before it joins
 * the thread.
 */
#include "UnitLog.h"

#include "AppendFile.h"
#include "JsonEvents.h"
#include "TerminalText.h"

#include <cinttypes>
#include <cstdio>

std::string UnitRecordLine(const UnitRecord& record) {
    return CJsonLine()
        .Add("time", Rfc3339Utc(record.unixSeconds))
        .Add("device", record.device)
        .Add("unit", record.unit)
        .Add("outcome", JsonOutcomeName(record.outcome))
        .Add("status", ExitStatusOf(record.outcome))
        .Add("bytes", record.bytes)
        .AddSeconds("seconds", record.seconds)
        .Add("file", record.file)
        .Add("sha256", record.sha256)
        .Line();
}

// The civil date of a day count from 1970-01-01 in the proleptic Gregorian
// calendar: eras of 400 years (146097 days), each starting on 1 March, so
// that a leap day falls at an era year's end.
std::string Rfc3339Utc(std::int64_t unixSeconds) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = unixSeconds / kDay;
    std::int64_t secs = unixSeconds % kDay;
    // Division rounds toward zero, so times before 1970 are moved to the day below: -1 becomes day
    // -1, second 86399, which is 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += kDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    // The subtraction makes a negative day count round down to its era rather than toward zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // Leap days are taken out before dividing by 365: the era's last day, 146096, gives 145999 /
    // 365 = 399, where the plain division would give 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March. For 1970-01-01 dayOfYear is 306, so mp is 10, the day 1 and the
    // month 1; January and February belong to the next civil year, hence the 1 added below.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text,
                  "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64
                  "Z",
                  year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
    return text;
}

std::unique_ptr<CUnitLog> CUnitLog::Open(const std::string& path, CRunOut& errors,
                                         std::string& problem) {
    std::unique_ptr<IAppendFile> file = OpenAppendFile(path, problem);
    if (!file)
        return nullptr;
    // An unfinished last line is closed first, so the first record does not run on from it.
    if (!file->EndedWithNewline()) {
        problem = file->Append("\n");
        if (!problem.empty())
            return nullptr;
    }
    return std::unique_ptr<CUnitLog>(new CUnitLog(std::move(file), path, errors));
}

// The thread may run before the constructor returns, so every member WriteLines uses has to be
// initialised before m_writer.
CUnitLog::CUnitLog(std::unique_ptr<IAppendFile> file, std::string path, CRunOut& errors)
    : m_file(std::move(file)), m_path(std::move(path)), m_errors(errors),
      m_writer([this] { WriteLines(); }) {}

CUnitLog::~CUnitLog() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        m_bClosing = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void CUnitLog::Write(const UnitRecord& record) {
    std::string line = UnitRecordLine(record);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

// A write that failed may have left part of its line: the next one starts on
// a line of its own. A failure is said once, and again only after a line
// went through.
void CUnitLog::WriteLines() {
    bool failing = false;
    for (;;) {
        std::string line;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait(hold, [this] { return m_bClosing || !m_lines.empty(); });
            // An empty queue here means closing; lines still queued at that point are written
            // first.
            if (m_lines.empty())
                return;
            line = std::move(m_lines.front());
            m_lines.pop_front();
        }
        if (failing)
            line.insert(0, "\n");
        // Appended without the lock, so Write can queue meanwhile. A line that fails is not tried
        // again.
        const std::string problem = m_file->Append(line);
        if (!problem.empty() && !failing) {
            m_errors.PrintError("qpkload: cannot write to the log " + ShownName(m_path) + ": " +
                                problem + "\n");
        }
        failing = !problem.empty();
    }
}
