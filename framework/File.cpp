#include "File.h"

#include "Text.h"

#include <vector>

BOOL CFile::Open(const char* fileName, UINT) {
    Close();
    const std::wstring wide = Widen(fileName);
    m_hFile = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> full(n ? n : 1);
    GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    m_strFilePath = Narrow(full.data());
    return TRUE;
}

void CFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CFile::GetStatus(const char* fileName, CFileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(Widen(fileName).c_str(), GetFileExInfoStandard, &data))
        return FALSE;
    status.m_size = static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    status.m_attribute = data.dwFileAttributes;
    return TRUE;
}
