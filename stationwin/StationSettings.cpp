#include "StationSettings.h"

#include "TilePorts.h"

#include <algorithm>
#include <windows.h>

namespace {
constexpr char kPortsKey[] = "PORTS";
constexpr char kSpeedKey[] = "SPEED";
constexpr DWORD kPortsLength = 512; // 16 ports of up to 31 characters
} // namespace

std::string JoinPorts(const std::vector<std::string>& ports) {
    std::string text;
    for (const std::string& port : ports) {
        if (port.empty())
            continue;
        if (!text.empty())
            text += ',';
        text += port;
    }
    return text;
}

std::vector<std::string> SplitPorts(const std::string& text) {
    std::vector<std::string> ports;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            ports.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return ports;
}

StationSettings ReadStationSettings(const char* path) {
    StationSettings settings;
    char ports[kPortsLength] = {};
    ::GetPrivateProfileStringA(kStationSection, kPortsKey, "", ports, kPortsLength, path);
    // Only a tile's port, by its tile name and once: anything else is left
    // out here, and so out of the file when the tiles are saved.
    for (std::string item : SplitPorts(ports)) {
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        const std::string port = TilePortName(item);
        if (!port.empty() &&
            std::find(settings.ports.begin(), settings.ports.end(), port) == settings.ports.end())
            settings.ports.push_back(port);
    }
    settings.baud = static_cast<int>(::GetPrivateProfileIntA(kStationSection, kSpeedKey, 0, path));
    return settings;
}

void WriteStationSettings(const char* path, const StationSettings& settings) {
    ::CreateDirectoryA("C:\\Temp",
                       nullptr); // the loader's folder; there already after its first run
    ::WritePrivateProfileStringA(kStationSection, kPortsKey, JoinPorts(settings.ports).c_str(),
                                 path);
    ::WritePrivateProfileStringA(kStationSection, kSpeedKey, std::to_string(settings.baud).c_str(),
                                 path);
}
