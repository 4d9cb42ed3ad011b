// The station's one firmware file: chosen by drop, Browse or the command
// line, only while every tile is stopped.
#include "StationDlg.h"

#include "FileHeader.h"
#include "base/win32/WinText.h"
#include "framework/FileDialog.h"
#include "protocol/Texts.h"
#include "settings/SettingsFile.h"
#include "station/OpenImage.h"
#include "station/StationTexts.h"
#include "ui/BrowseFilter.h"
#include "ui/QpkFileName.h"

#include <vector>

namespace {
constexpr DWORD kBrowseFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
} // namespace

bool CStationDlg::ChooseFile(const std::wstring& path) {
    if (AnyRunning()) {
        ShowStatus(StationTextOf(StationTextId::StopAllFirst));
        return false;
    }
    OpenedImage image = OpenImage(Utf8FromWide(path));
    // A unit's record names the image it got, or no unit is loaded.
    if (!image.file || image.file->Sha256().empty()) {
        m_image = OpenedImage();
        m_filePath.clear();
        m_sha256.clear();
        ShowHeader();
        ShowStatus(image.problem == kEmptyImageProblem ? StationTextOf(StationTextId::EmptyFile)
                                                       : TextOf(TextId::FileOpenError));
        return false;
    }
    m_image = std::move(image);
    m_filePath = path;
    m_sha256 = m_image.file->Sha256();
    m_nFileSize = m_image.size;
    ShowHeader();
    ShowStatus("");
    return true;
}

void CStationDlg::OnDropFiles(HDROP hDropInfo) {
    const UINT length = ::DragQueryFileW(hDropInfo, 0, nullptr, 0);
    std::vector<wchar_t> path(length + 1, L'\0');
    ::DragQueryFileW(hDropInfo, 0, path.data(), length + 1);
    ::DragFinish(hDropInfo);
    if (AnyRunning())
        ShowStatus(StationTextOf(StationTextId::StopAllFirst));
    else if (!IsQpkFileName(path.data()))
        ShowStatus(TextOf(TextId::NotQpkFile));
    else
        ChooseFile(path.data());
}

void CStationDlg::OnBrowse() {
    if (AnyRunning()) {
        ShowStatus(StationTextOf(StationTextId::StopAllFirst));
        return;
    }
    const std::string stored = ReadPathSetting(); // the loader's last file, read only
    CFileDialog dialog(TRUE, nullptr, stored.c_str(), kBrowseFlags, kBrowseFilter, this);
    if (dialog.DoModal() == IDOK)
        ChooseFile(static_cast<const wchar_t*>(dialog.GetPathName()));
}
