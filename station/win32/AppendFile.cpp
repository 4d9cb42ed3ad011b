// The append file on Windows (station/AppendFile.h): opened with
// FILE_APPEND_DATA alone, so every write lands at the file's end, and
// FlushFileBuffers after every write, a write cut short cut away again.
#include "station/AppendFile.h"

#include "base/win32/Handle.h"
#include "base/win32/WinText.h"

#include <cstdint>
#include <limits>

namespace {

class CAppendFile : public IAppendFile {
public:
    CAppendFile(CFileHandle file, std::wstring name, bool endedWithNewline)
        : m_file(std::move(file)), m_name(std::move(name)), m_endedWithNewline(endedWithNewline) {}
    bool EndedWithNewline() const override { return m_endedWithNewline; }
    Appended Append(const std::string& bytes) override {
        Appended appended;
        if (bytes.size() > std::numeric_limits<DWORD>::max()) {
            appended.problem = "a record too long to write";
            return appended;
        }
        const auto n = static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        const BOOL wrote = WriteFile(m_file.Get(), bytes.data(), n, &written, nullptr);
        const DWORD error = GetLastError();
        if (!wrote || written != n) {
            appended.problem = wrote ? "only part of it was written" : SystemMessage(error);
            appended.cut = written > 0 && !TakeBack(bytes.substr(0, written));
            return appended;
        }
        appended.whole = true;
        if (!FlushFileBuffers(m_file.Get()))
            appended.problem = SystemMessage(GetLastError());
        return appended;
    }

private:
    // The file's last bytes, when they are these (no other program appended
    // after them), go again: through a handle of its own, as one that only
    // appends cannot set the file's end.
    bool TakeBack(const std::string& part) {
        CFileHandle file(CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size = {};
        if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size) ||
            size.QuadPart < static_cast<LONGLONG>(part.size()))
            return false;
        LARGE_INTEGER at = {};
        at.QuadPart = size.QuadPart - static_cast<LONGLONG>(part.size());
        std::string there(part.size(), '\0');
        DWORD read = 0;
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) ||
            !ReadFile(file.Get(), there.data(), static_cast<DWORD>(there.size()), &read, nullptr) ||
            read != there.size() || there != part)
            return false;
        return SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get());
    }

    const CFileHandle m_file;
    const std::wstring m_name;
    const bool m_endedWithNewline;
};

} // namespace

std::unique_ptr<IAppendFile> OpenAppendFile(const std::string& path, std::string& problem) {
    const std::wstring name = WideFromUtf8(path);
    // Others may read the record, and append to it as this does.
    CFileHandle file(CreateFileW(
        name.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        problem = SystemMessage(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER size = {};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        problem = "it is not a regular file";
        return nullptr;
    }
    if (!GetFileSizeEx(file.Get(), &size)) {
        problem = SystemMessage(GetLastError());
        return nullptr;
    }
    char last = '\n';
    if (size.QuadPart > 0) {
        const std::uint64_t at = static_cast<std::uint64_t>(size.QuadPart - 1);
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        if (!ReadFile(file.Get(), &last, 1, &read, &where)) {
            problem = SystemMessage(GetLastError());
            return nullptr;
        }
    }
    return std::make_unique<CAppendFile>(std::move(file), name, last == '\n');
}
