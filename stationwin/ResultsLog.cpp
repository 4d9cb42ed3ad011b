#include "ResultsLog.h"

#include "settings/SettingsFile.h"

CResultsLog::CResultsLog(std::string path, HWND window, UINT notify)
    : m_path(std::move(path)), m_hWnd(window), m_nNotify(notify) {
    Open();
}

CResultsLog::~CResultsLog() {
    m_log.reset(); // every record written before the window goes
}

bool CResultsLog::Open() {
    if (m_log)
        return true;
    ::CreateDirectoryA(kSettingsFolder, nullptr); // C:\Temp, the loader's folder
    m_problem.clear();
    m_log = CUnitLog::Open(m_path, *this, m_problem);
    return m_log != nullptr;
}

void CResultsLog::Write(const UnitRecord& record) {
    if (m_log)
        m_log->Write(record);
}

// On the log's writer thread, each time the log is refused or takes records
// again.
void CResultsLog::LogNotice(const std::string&) {
    ::PostMessageW(m_hWnd, m_nNotify, 0, 0);
}
