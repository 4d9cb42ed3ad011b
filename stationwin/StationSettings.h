// What the station window remembers between runs, in the loader's settings
// file (C:\Temp\SerialPort.ini) under a section of its own, so that the
// loader's keys stay as the loader left them: the tiles' ports, in order,
// and the one speed of every tile.
#pragma once

#include <string>
#include <vector>

inline constexpr char kStationSection[] = "STATION";

struct StationSettings {
    std::vector<std::string> ports; // one a tile, "COM12"
    int baud = 0;                   // 0: none stored
};

// From the file at path (the settings file unless a test names another):
// the ports by their tile names (TilePorts.h), each once; an item that names
// no tile's port is left out.
StationSettings ReadStationSettings(const char* path);
void WriteStationSettings(const char* path, const StationSettings& settings);

// "COM3,COM12" and back; empty items are left out.
std::string JoinPorts(const std::vector<std::string>& ports);
std::vector<std::string> SplitPorts(const std::string& text);
