/*
 * Turns the caller's single-byte strings into UTF-16 in the constructor and hands them to the
 * common dialog in DoModal. m_file serves both ways: it fills in the starting name and, after
 * IDOK, holds the choice that GetPathName returns. Cancelling, or an error in the dialog, gives
 * IDCANCEL and leaves m_file as it was.
 */
#include "FileDialog.h"

#include "Text.h"

#include <commdlg.h>
#include <vector>

namespace {
constexpr UINT kFilterCodePage = 949;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog), m_defExt(lpszDefExt ? Widen(lpszDefExt) : L""),
      m_filter(lpszFilter ? FilterForDialog(lpszFilter) : L""),
      m_file(lpszFileName ? Widen(lpszFileName) : L""), m_dwFlags(dwFlags),
      m_pParentWnd(pParentWnd) {}

std::wstring CFileDialog::FilterForDialog(const char* filter) {
    std::wstring wide = Widen(filter, kFilterCodePage);
    for (wchar_t& c : wide)
        if (c == L'|')
            c = L'\0';
    wide.push_back(L'\0'); // the list ends with an empty entry
    return wide;
}

INT_PTR CFileDialog::DoModal() {
    std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
    // copy writes no ending zero; by stopping at 1039 of the 1040 zeroed elements, even a name cut
    // short stays terminated.
    m_file.copy(file.data(), file.size() - 1);
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = m_defExt.empty() ? nullptr : m_defExt.c_str();
    ofn.Flags = m_dwFlags | OFN_EXPLORER;
    const BOOL chosen = m_bOpenFileDialog ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (!chosen)
        return IDCANCEL;
    m_file = file.data();
    return IDOK;
}

CStringW CFileDialog::GetPathName() const {
    return CStringW(m_file);
}
