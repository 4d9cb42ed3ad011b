// CFile: a file opened by name: to test that it opens and to learn its full
// path, or to read it; the status query gives a file's size by its path.
#pragma once

#include "String.h"

#include <windows.h>

struct CFileStatus {
    LONGLONG m_size = 0;
    DWORD m_attribute = 0;
};

class CFile {
public:
    enum OpenFlags : UINT { modeRead = 0x0000, shareDenyWrite = 0x0020 };
    enum SeekPosition : UINT { begin = FILE_BEGIN };

    CFile() = default;
    virtual ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Names are UTF-16, so that any name opens whatever the system's code
    // page; the file is shared for reading, and for writing too unless
    // shareDenyWrite is given.
    BOOL Open(const wchar_t* fileName, UINT openFlags);
    void Close();
    // The new position, or -1 when the seek failed.
    LONGLONG Seek(LONGLONG offset, UINT from);
    // The bytes read: fewer than count at the end of the file, 0 on an error.
    UINT Read(void* buffer, UINT count);
    CStringW GetFilePath() const { return m_strFilePath; } // the full path
    static BOOL GetStatus(const wchar_t* fileName, CFileStatus& status);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

private:
    CStringW m_strFilePath;
};
