// Choosing the firmware file by dropping it on the window or by Browse.
#include "LoaderDlg.h"

#include "framework/App.h"
#include "framework/FileDialog.h"
#include "protocol/Texts.h"
#include "settings/SettingsFile.h"
#include "ui/BrowseFilter.h"

#include <cwchar>
#include <vector>

namespace {
constexpr DWORD kBrowseFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
} // namespace

void CLoaderDlg::OnDropFiles(HDROP hDropInfo) {
    // A transfer serves the file it was started with, under its name: a drop
    // meanwhile changes nothing, as Browse is disabled then.
    if (m_transfer.m_bLoading || IsTransferThreadRunning()) {
        ::DragFinish(hDropInfo);
        return;
    }
    // The W call, whatever the name's length: a name in any language
    // arrives whole whatever the system's ANSI code page.
    const UINT length = ::DragQueryFileW(hDropInfo, 0, nullptr, 0);
    std::vector<wchar_t> path(length + 1, L'\0');
    ::DragQueryFileW(hDropInfo, 0, path.data(), length + 1);
    if (!IsQpkFileName(path.data())) {
        m_strMessage = TextOf(TextId::NotQpkFile);
        ShowStatus(3);
    } else {
        SelectDroppedOrBrowsed(path.data(), true);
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

void CLoaderDlg::SelectDroppedOrBrowsed(const CStringW& path, bool bReportOpenFailure) {
    WritePathSetting(path);
    if (!m_file.Open(path, CFile::modeRead) && bReportOpenFailure)
        AfxMessageBox(TextOf(TextId::DropOpenFailed));
    // A transfer thread still running its last steps reads the chosen file and
    // its size: a file browsed meanwhile goes into the file name box only, and
    // the next Load opens it from there.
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
    m_transfer.m_nFileSize = status.m_size;
    m_file.Close();
    m_bFileReady = TRUE;
}
