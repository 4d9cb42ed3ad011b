// CFile: a file opened by name, here only to test that it opens and to learn
// its full path; the status query gives a file's size by its path.
#pragma once

#include "String.h"

#include <windows.h>

struct CFileStatus {
    LONGLONG m_size = 0;
    DWORD m_attribute = 0;
};

class CFile {
public:
    enum OpenFlags : UINT { modeRead = 0x0000 };

    CFile() = default;
    virtual ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Names are UTF-16, so that any name opens whatever the system's code
    // page; the file is shared for reading.
    BOOL Open(const wchar_t* fileName, UINT openFlags);
    void Close();
    CStringW GetFilePath() const { return m_strFilePath; } // the full path
    static BOOL GetStatus(const wchar_t* fileName, CFileStatus& status);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

private:
    CStringW m_strFilePath;
};
