// The append file on Windows (qpkload/AppendFile.h): opened with
// FILE_APPEND_DATA alone, so every write lands at the file's end, and
// FlushFileBuffers after every write.
#include "qpkload/AppendFile.h"

#include "base/win32/Handle.h"
#include "base/win32/WinText.h"

#include <cstdint>
#include <limits>

namespace {

// Owns the handle from opening to destruction. The newline flag tells how the file ended when it
// was opened; Append does not change it.
class CAppendFile : public IAppendFile {
public:
    CAppendFile(CFileHandle file, bool endedWithNewline)
        : m_file(std::move(file)), m_endedWithNewline(endedWithNewline) {}
    bool EndedWithNewline() const override { return m_endedWithNewline; }
    // Empty once the bytes are written and flushed, else the reason. After a failure part or all
    // of the bytes may already be in the file, so a second try can repeat them.
    std::string Append(const std::string& bytes) override {
        // WriteFile takes a 32-bit count: 4294967296 bytes would be cast to 0 and nothing written.
        if (bytes.size() > std::numeric_limits<DWORD>::max())
            return "a record too long to write";
        const auto n = static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(m_file.Get(), bytes.data(), n, &written, nullptr))
            return SystemMessage(GetLastError());
        if (written != n)
            return "only part of it was written";
        if (!FlushFileBuffers(m_file.Get()))
            return SystemMessage(GetLastError());
        return std::string();
    }

private:
    const CFileHandle m_file;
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
    // OPEN_ALWAYS opens device names such as NUL too; they are turned away before the size and the
    // last byte are asked for.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        problem = "it is not a regular file";
        return nullptr;
    }
    if (!GetFileSizeEx(file.Get(), &size)) {
        problem = SystemMessage(GetLastError());
        return nullptr;
    }
    // Stays as it is for an empty or new file, whose first record starts a line anyway.
    char last = '\n';
    if (size.QuadPart > 0) {
        const std::uint64_t at = static_cast<std::uint64_t>(size.QuadPart - 1);
        // The offset given here makes ReadFile read at that place without a seek. A size of
        // 4294967297 puts the last byte at 4294967296: Offset 0, OffsetHigh 1.
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        if (!ReadFile(file.Get(), &last, 1, &read, &where)) {
            problem = SystemMessage(GetLastError());
            return nullptr;
        }
    }
    return std::make_unique<CAppendFile>(std::move(file), last == '\n');
}
