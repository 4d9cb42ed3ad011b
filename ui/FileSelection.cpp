// Choosing the firmware file by dropping it on the window or by Browse.
#include "LoaderDlg.h"

#include "framework/App.h"
#include "framework/FileDialog.h"
#include "framework/Text.h"
#include "settings/SettingsFile.h"
#include "ui/UiTexts.h"

#include <cctype>
#include <cstring>

namespace {
constexpr UINT kDroppedPathCapacity = 260;
constexpr DWORD kBrowseFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
} // namespace

bool IsQpkFileName(const char* path) {
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return false;
    const char expected[] = "qpk";
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(dot[1 + i])) != expected[i])
            return false; // the terminator ends a shorter tail here
    return true;
}

void CLoaderDlg::OnDropFiles(HDROP hDropInfo) {
    // The W call, so that a name with Turkish letters arrives whole whatever
    // the system's ANSI code page.
    wchar_t widePath[kDroppedPathCapacity] = {};
    ::DragQueryFileW(hDropInfo, 0, widePath, kDroppedPathCapacity);
    const std::string path = Narrow(widePath);
    if (!IsQpkFileName(path.c_str())) {
        m_strMessage = kTextNotQpkFile;
        ShowStatus(3);
    } else {
        SelectDroppedOrBrowsed(path, true);
    }
    ::DragFinish(hDropInfo);
}

void CLoaderDlg::BrowseForFile() {
    const std::string stored = ReadPathSetting();
    CFileDialog dialog(TRUE, nullptr, stored.c_str(), kBrowseFlags, kBrowseFilter, this);
    if (dialog.DoModal() == IDOK)
        SelectDroppedOrBrowsed(dialog.GetPathName(), false);
    m_strFileName = m_strFilePath;
    UpdateData(FALSE);
}

void CLoaderDlg::SelectDroppedOrBrowsed(const CString& path, bool bReportOpenFailure) {
    WritePathSetting(path);
    if (!m_file.Open(path, CFile::modeRead) && bReportOpenFailure)
        AfxMessageBox(kTextDropOpenFailed);
    // A transfer reads the chosen file and its size until it ends: a file
    // chosen meanwhile goes into the file name box only, and the next Load
    // opens it from there.
    if (IsTransferThreadRunning()) {
        m_file.Close();
        m_strFileName = path;
        UpdateData(FALSE);
        return;
    }
    m_strFilePath = path;
    TakeChosenFile();
    m_strFileName = m_strFilePath;
    UpdateData(FALSE);
}

void CLoaderDlg::TakeChosenFile() {
    CFileStatus status;
    CFile::GetStatus(m_strFilePath, status);
    m_nFileSize = static_cast<std::int32_t>(status.m_size);
    m_file.Close();
    m_bFileReady = TRUE;
}
