#include "FirmwareImage.h"

#include "station/OpenImage.h"

#include "base/win32/WinText.h"

#include <cwctype>

namespace {

OpenedFirmware Refused(std::string problem) {
    OpenedFirmware refused;
    refused.problem = std::move(problem);
    return refused;
}

std::string OpenProblem(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "no such file";
    case ERROR_SHARING_VIOLATION:
        return "another program is writing it";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    default:
        return SystemMessage(error);
    }
}

constexpr char kNotAFile[] = ", not a firmware file";

// \\?\ hands the rest of a name to the system as it is, of any length:
// \\?\C:\..., \\?\UNC\server\share\... and \\?\Volume{...}\... are files'
// paths, anything else after it (\\?\COM1) a device's.
constexpr wchar_t kVerbatimPrefix[] = L"\\\\?\\";

bool IsVerbatim(const std::wstring& path) {
    return path.compare(0, 4, kVerbatimPrefix) == 0;
}

bool IsVerbatimDiskPath(const std::wstring& path) {
    const std::wstring rest = path.substr(4);
    const bool drive = rest.size() >= 3 && iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
    std::wstring head = rest.substr(0, 7);
    for (wchar_t& c : head)
        c = static_cast<wchar_t>(towupper(c));
    return drive || head.compare(0, 4, L"UNC\\") == 0 || head == L"VOLUME{";
}

// A name Windows takes for a device rather than a file: one in the device
// namespace, or one whose last part, before any extension, is a reserved
// device name, which means the device in every folder (C:\any\COM1.qpk is
// COM1) unless the name is given verbatim.
bool NamesDevice(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\.\\") == 0)
        return true;
    if (IsVerbatim(path))
        return !IsVerbatimDiskPath(path);
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring last = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    last = last.substr(0, last.find(L'.'));
    while (!last.empty() && last.back() == L' ')
        last.pop_back();
    for (wchar_t& c : last)
        c = static_cast<wchar_t>(towupper(c));
    if (last == L"CON" || last == L"PRN" || last == L"AUX" || last == L"NUL" || last == L"CONIN$" ||
        last == L"CONOUT$")
        return true;
    return last.size() == 4 &&
           (last.compare(0, 3, L"COM") == 0 || last.compare(0, 3, L"LPT") == 0) &&
           last[3] >= L'0' && last[3] <= L'9';
}

} // namespace

OpenedFirmware OpenFirmwareFile(const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    // A look by name first keeps CreateFile away from what is no file; the
    // check that counts is the one on the opened handle below.
    // No name holds * or ?: a pattern names no one file. (The ? of \\?\ is
    // the prefix's.)
    const std::size_t nameStart = IsVerbatim(name) ? 4 : 0;
    if (name.size() == nameStart || name.find_first_of(L"*?", nameStart) != std::wstring::npos)
        return Refused("no such file");
    if (NamesDevice(name))
        return Refused(std::string("it is a device") + kNotAFile);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Refused(OpenProblem(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Refused(std::string("it is a directory") + kNotAFile);

    CFileHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return Refused(OpenProblem(GetLastError()));
    const DWORD type = GetFileType(file.Get());
    if (type != FILE_TYPE_DISK) {
        const char* what = type == FILE_TYPE_PIPE   ? "a pipe"
                           : type == FILE_TYPE_CHAR ? "a device"
                                                    : "not a regular file";
        return Refused(std::string("it is ") + what + kNotAFile);
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    LARGE_INTEGER size = {};
    if (!GetFileInformationByHandle(file.Get(), &information) || !GetFileSizeEx(file.Get(), &size))
        return Refused(SystemMessage(GetLastError()));
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Refused(std::string("it is a directory") + kNotAFile);
    OpenedFirmware opened;
    opened.file = std::move(file);
    opened.size = size.QuadPart;
    return opened;
}

OpenedImage OpenImage(const std::string& path) {
    OpenedFirmware file = OpenFirmwareFile(path);
    // The handle stays open with the copy: while the run lasts, other
    // programs may read the file but not write, rename or delete it.
    const auto handle = std::make_shared<CFileHandle>(std::move(file.file));
    return ImageOfFile(
        file.problem, file.size, std::string(),
        [&handle](std::int64_t offset, std::uint8_t* buffer, std::size_t n) -> std::int64_t {
            // The offset travels with the read, never through the handle's file pointer.
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD read = 0;
            if (!ReadFile(handle->Get(), buffer, static_cast<DWORD>(n), &read, &at))
                return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
            return read;
        },
        handle);
}

// The handle kept with the image keeps the file as it was opened.
std::string ImageStamp(const std::string&) {
    return std::string();
}
