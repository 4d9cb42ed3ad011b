#include "SettingsFile.h"

#include "base/win32/Handle.h"
#include "framework/Text.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr char kPortKey[] = "PORT";
constexpr char kSpeedKey[] = "SPEED";
constexpr char kPathKey[] = "PATH";
constexpr char kFirstRunMarker[] = ".\\SerialPort.ini";

// Without the folder every profile write fails silently and the setting is
// lost. Failure here (usually "already exists") is left to the write itself.
void EnsureSettingsFolder() {
    CreateDirectoryA(kSettingsFolder, nullptr);
}

void WriteSetting(const char* key, const char* value) {
    EnsureSettingsFolder();
    WritePrivateProfileStringA(kSettingsSection, key, value, kSettingsFilePath);
}

void WriteIntSetting(const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WriteSetting(key, text);
}

// The code page 1254 form of text, when it gives text back letter for letter
// (no best-fit stand-ins, no question marks).
bool CarriedExactly(const std::wstring& text, std::string& narrow) {
    narrow = Narrow(text.c_str(), kProgramCodePage);
    return Widen(narrow.c_str(), kProgramCodePage) == text;
}

CFileHandle OpenMarker(DWORD disposition) {
    return CFileHandle(CreateFileA(kFirstRunMarker, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

} // namespace

int ReadPortSetting() {
    return static_cast<int>(
        GetPrivateProfileIntA(kSettingsSection, kPortKey, kDefaultPortIndex, kSettingsFilePath));
}

int ReadSpeedSetting() {
    return static_cast<int>(
        GetPrivateProfileIntA(kSettingsSection, kSpeedKey, kDefaultSpeed, kSettingsFilePath));
}

std::string ReadPathSetting() {
    char path[kMaxPathSettingLength + 1] = {};
    GetPrivateProfileStringA(kSettingsSection, kPathKey, kDefaultFirmwarePath, path, sizeof path,
                             kSettingsFilePath);
    return path;
}

void WritePortSetting(int portIndex) {
    WriteIntSetting(kPortKey, portIndex);
}

void WriteSpeedSetting(int baud) {
    WriteIntSetting(kSpeedKey, baud);
}

void WritePathSetting(const char* path) {
    WriteSetting(kPathKey, path);
}

void WritePathSetting(const wchar_t* path) {
    WriteSetting(kPathKey, PathSettingFor(path).c_str());
}

std::string PathSettingFor(const wchar_t* path) {
    std::wstring folder = path;
    std::string narrow;
    if (CarriedExactly(folder, narrow))
        return narrow;
    for (;;) {
        const size_t cut = folder.find_last_of(L"\\/");
        if (cut == std::wstring::npos)
            return kDefaultFirmwarePath;
        folder.resize(cut);
        if (CarriedExactly(folder, narrow))
            return narrow + "\\*.QPK";
    }
}

void ProbeFirstRun() {
    if (OpenMarker(OPEN_EXISTING).IsValid())
        return;
    // The marker stays empty: only its presence matters. It is closed
    // before the defaults go out: started from C:\Temp, the marker is the
    // settings file itself, and an unshared handle would refuse them.
    // A folder where the marker can be neither opened nor made (read-only,
    // a program folder a user may not write) is no first start: the
    // user's settings stay.
    if (!OpenMarker(CREATE_ALWAYS).IsValid())
        return;
    WritePortSetting(kDefaultPortIndex);
    WriteSpeedSetting(kDefaultSpeed);
    WritePathSetting(kDefaultFirmwarePath);
}
