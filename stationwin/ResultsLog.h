// The station's results log: one JSON line for every unit (the station's unit
// log, UnitLog.h), appended to C:\Temp\station-results.jsonl. A log that
// cannot be opened (a folder in its place, a read-only file, C:\Temp a
// file) is tried again at each Open, so that it is taken as soon as it can
// be. The log's writer thread tells the window of a refused write, and of
// the log taking records again, by a posted message only; the window then
// says so.
#pragma once

#include "station/UnitLog.h"

#include <memory>
#include <string>
#include <windows.h>

inline constexpr char kDefaultResultsLog[] = "C:\\Temp\\station-results.jsonl";

class CResultsLog : private ILogNotices {
public:
    // Opened at once, as Open. notify: posted to window when a record could
    // not be written.
    CResultsLog(std::string path, HWND window, UINT notify);
    ~CResultsLog();
    CResultsLog(const CResultsLog&) = delete;
    CResultsLog& operator=(const CResultsLog&) = delete;

    const std::string& Path() const { return m_path; }
    // Opens the log unless it is open: whether it is.
    bool Open();
    bool IsOpen() const { return m_log != nullptr; }
    // Why it could not be opened, in the system's words (UTF-8); empty while
    // it is open.
    const std::string& Problem() const { return m_problem; }
    // The log is open and takes records (one it refused may take them again).
    bool Writable() const { return m_log && !m_log->Refused(); }
    // So many records wait for the disk that no unit should begin.
    bool Full() const { return m_log && m_log->Full(); }
    void Write(const UnitRecord& record);
    // Every record written, or how many could not be (none opened: 0).
    std::size_t Close() { return m_log ? m_log->Close() : 0; }

private:
    void LogNotice(const std::string& sentence) override;

    const std::string m_path;
    const HWND m_hWnd;
    const UINT m_nNotify;
    std::string m_problem;
    std::unique_ptr<CUnitLog> m_log; // last: its writer goes first
};
