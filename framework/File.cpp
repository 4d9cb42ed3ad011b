/*
 * Holds one read-only handle at a time: Open must succeed before Seek or Read, and Close, the next
 * Open or the destructor gives the handle back. GetStatus needs no object and asks the system by
 * path without opening a handle here.
 */
#include "File.h"

#include <vector>

BOOL CFile::Open(const wchar_t* fileName, UINT openFlags) {
    Close();
    const DWORD share =
        (openFlags & shareDenyWrite) ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    m_hFile = CreateFileW(fileName, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    // With no buffer the call returns the length needed, ending zero included; if it fails, n is 0
    // and the one zeroed element gives an empty path.
    const DWORD n = GetFullPathNameW(fileName, 0, nullptr, nullptr);
    std::vector<wchar_t> full(n ? n : 1);
    GetFullPathNameW(fileName, n, full.data(), nullptr);
    m_strFilePath = full.data();
    return TRUE;
}

void CFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

LONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, distance, &position, from))
        return -1;
    return position.QuadPart;
}

UINT CFile::Read(void* buffer, UINT count) {
    DWORD read = 0;
    if (!ReadFile(m_hFile, buffer, count, &read, nullptr))
        return 0;
    return read;
}

BOOL CFile::GetStatus(const wchar_t* fileName, CFileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(fileName, GetFileExInfoStandard, &data))
        return FALSE;
    // Widened before the shift, since a DWORD can't be shifted by 32: high 1 and low 5 give
    // 4294967301.
    status.m_size = static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    status.m_attribute = data.dwFileAttributes;
    return TRUE;
}
