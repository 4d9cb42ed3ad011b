// CFileDialog: the platform's file-open dialog. The filter is written as the
// class library writes it, "label|pattern|label|pattern|", in code page 949
// as the program stores it. The starting name is code page 1254 (the stored
// setting); the chosen name is UTF-16, as the user's folders may need.
#pragma once

#include "String.h"
#include "Wnd.h"

#include <string>

class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
                const char* lpszFileName = nullptr, DWORD dwFlags = 0,
                const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;

    virtual INT_PTR DoModal();    // IDOK or IDCANCEL
    CStringW GetPathName() const; // the full path of the choice

    // "a|b|c|d|" in code page 949 -> "a\0b\0c\0d\0\0" as the dialog wants it.
    static std::wstring FilterForDialog(const char* filter);

private:
    BOOL m_bOpenFileDialog;
    std::wstring m_defExt;
    std::wstring m_filter;
    std::wstring m_file;
    DWORD m_dwFlags;
    CWnd* m_pParentWnd;
};
