// station.exe's command line: [--device COMn]... [FILE]. Each --device (also
// --device=COMn) may be a comma list. With devices the window opens with
// those tiles and starts them at once (automation); then FILE is needed.
#pragma once

#include <string>
#include <vector>

constexpr std::size_t kMaxTiles = 16;
constexpr int kExitUsage = 2; // as qpkload's wrong command line

struct StationCommandLine {
    std::vector<std::string> devices; // tile names (COM12), each once
    std::wstring file;                // empty: none given
    bool Automated() const { return !devices.empty(); }
};

// args without the program's name. False with a one-line reason.
bool ParseStationCommandLine(const std::vector<std::wstring>& args, StationCommandLine& line,
                             std::string& error);
extern const char kStationUsage[];
