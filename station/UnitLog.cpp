#include "UnitLog.h"

#include "AppendFile.h"
#include "base/JsonLine.h"
#include "base/ShownName.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

// The id comes last: every field before it keeps its place for readers that
// knew the record before it had one.
std::string UnitRecordLine(const UnitRecord& record) {
    CJsonLine line;
    line.Add("time", Rfc3339Utc(record.unixSeconds))
        .Add("device", record.device)
        .Add("unit", record.unit)
        .Add("outcome", JsonOutcomeName(record.outcome))
        .Add("status", ExitStatusOf(record.outcome))
        .Add("bytes", record.bytes)
        .AddSeconds("seconds", record.seconds)
        .Add("file", record.file)
        .Add("sha256", record.sha256);
    if (!record.id.empty())
        line.Add("id", record.id);
    return line.Line();
}

// The civil date of a day count from 1970-01-01 in the proleptic Gregorian
// calendar: eras of 400 years (146097 days), each starting on 1 March, so
// that a leap day falls at an era year's end.
std::string Rfc3339Utc(std::int64_t unixSeconds) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = unixSeconds / kDay;
    std::int64_t secs = unixSeconds % kDay;
    if (secs < 0) {
        secs += kDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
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

std::unique_ptr<CUnitLog> CUnitLog::Open(const std::string& path, ILogNotices& notices,
                                         std::string& problem) {
    std::unique_ptr<IAppendFile> file = OpenAppendFile(path, problem);
    if (!file)
        return nullptr;
    if (!file->EndedWithNewline()) {
        const Appended ended = file->Append("\n");
        if (!ended.whole) {
            problem = ended.problem;
            return nullptr;
        }
    }
    return Over(std::move(file), path, notices);
}

std::unique_ptr<CUnitLog> CUnitLog::Over(std::unique_ptr<IAppendFile> file, std::string path,
                                         ILogNotices& notices) {
    return std::unique_ptr<CUnitLog>(new CUnitLog(std::move(file), std::move(path), notices));
}

CUnitLog::CUnitLog(std::unique_ptr<IAppendFile> file, std::string path, ILogNotices& notices)
    : m_file(std::move(file)), m_path(std::move(path)), m_notices(notices),
      m_writer([this] { WriteLines(); }) {}

CUnitLog::~CUnitLog() {
    Close();
}

std::size_t CUnitLog::Close() {
    if (m_bClosed)
        return m_nUnwritten;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bClosing = true;
    }
    m_wake.notify_one();
    m_writer.join();
    m_bClosed = true;
    m_nUnwritten = m_lines.size();
    if (m_nUnwritten > 0)
        Say(std::to_string(m_nUnwritten) + (m_nUnwritten == 1 ? " record" : " records") +
            " could not be written to the log " + ShownName(m_path) + ": " + m_lastProblem);
    return m_nUnwritten;
}

void CUnitLog::Write(const UnitRecord& record) {
    std::string line = UnitRecordLine(record);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
        m_nPending.store(m_lines.size(), std::memory_order_release);
    }
    m_wake.notify_one();
}

// Everything that waits goes in one write and one sync. A refusal is said
// once, and so is the log taking records again; while refused, the records
// wait a second between tries, and a close makes one last try.
void CUnitLog::WriteLines() {
    constexpr auto kRetryAfter = std::chrono::seconds(1);
    bool cut = false; // the file ends mid-line: the next write begins a line of its own
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        if (Refused())
            m_wake.wait_for(hold, kRetryAfter, [this] { return m_bClosing; });
        else
            m_wake.wait(hold, [this] { return m_bClosing || !m_lines.empty(); });
        if (m_lines.empty()) {
            if (m_bClosing)
                return;
            continue;
        }
        const bool lastTry = m_bClosing;
        const std::size_t count = m_lines.size();
        std::string batch = cut ? "\n" : "";
        for (const std::string& line : m_lines)
            batch += line;
        hold.unlock();
        const Appended appended = m_file->Append(batch);
        std::string notice;
        std::size_t synced = 0;
        hold.lock();
        if (!appended.whole) {
            cut = cut || appended.cut;
            m_lastProblem = appended.problem;
            if (!m_bRefused.exchange(true, std::memory_order_acq_rel))
                notice = "cannot write to the log " + ShownName(m_path) + ": " + appended.problem +
                         "; its records wait, and are written once it takes them";
        } else {
            m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(count));
            m_nPending.store(m_lines.size(), std::memory_order_release);
            cut = false;
            synced = batch.size();
            if (!appended.problem.empty())
                notice =
                    "the log " + ShownName(m_path) + " may not be on the disk: " + appended.problem;
            else if (m_bRefused.exchange(false, std::memory_order_acq_rel))
                notice = "the log " + ShownName(m_path) + " takes records again";
        }
        // Said without the lock: a record given meanwhile never waits for it.
        if (!notice.empty() || synced > 0) {
            hold.unlock();
            if (!notice.empty())
                Say(notice);
            if (synced > 0)
                m_notices.LogSynced(synced);
            hold.lock();
        }
        if (!appended.whole && lastTry)
            return;
    }
}
