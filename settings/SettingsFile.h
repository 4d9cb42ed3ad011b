// The loader's three remembered settings (serial port, speed, last firmware
// file), kept as text in one INI file at a fixed absolute path through the
// Win32 ANSI profile calls. Values are returned as stored, never checked:
// the dialog decides what to make of an odd one.
#pragma once

#include "serial/LineSpeeds.h"

#include <string>

// Files saved by earlier versions live here, so the path must not move.
inline constexpr char kSettingsFolder[] = "C:\\Temp";
inline constexpr char kSettingsFilePath[] = "C:\\Temp\\SerialPort.ini";
inline constexpr char kSettingsSection[] = "SERIALPORT";

inline constexpr int kDefaultPortIndex = 0; // COM1
inline constexpr int kDefaultSpeed = static_cast<int>(kDefaultLineSpeed);
inline constexpr char kDefaultFirmwarePath[] = "C:\\*.QPK";

// Longest path ReadPathSetting returns; a longer stored one comes back cut.
inline constexpr int kMaxPathSettingLength = 99;

int ReadPortSetting();         // 0 = COM1, 1 = COM2; any stored integer as is
int ReadSpeedSetting();        // baud
std::string ReadPathSetting(); // last firmware file chosen

// Each write reaches the file at once; it creates kSettingsFolder if missing.
void WritePortSetting(int portIndex);
void WriteSpeedSetting(int baud);
void WritePathSetting(const char* path);
// A chosen file's path, stored as PathSettingFor gives it.
void WritePathSetting(const wchar_t* path);

// The stored form of a chosen file's path. The file stays code page 1254,
// as other programs and earlier runs read it: a path the code page carries
// is stored as it is; for one it cannot carry, the nearest folder it can with
// "\*.QPK", so that Browse starts near the file and never on another one.
std::string PathSettingFor(const wchar_t* path);

// Run once at start: the first start from a given current directory leaves
// an empty marker ".\SerialPort.ini" there and resets the settings to the
// defaults; later starts from that directory change nothing.
void ProbeFirstRun();
