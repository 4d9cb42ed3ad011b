#include "TilePorts.h"

#include "serial/win32/ComPortName.h"
#include "station/win32/SerialCommKey.h"

#include <algorithm>

std::string TilePortName(const std::string& given) {
    const unsigned number = ComPortNumber(given);
    return number && number <= kHighestTilePort ? "COM" + std::to_string(number) : std::string();
}

void SortComPorts(std::vector<std::string>& ports) {
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        const unsigned na = ComPortNumber(a);
        const unsigned nb = ComPortNumber(b);
        if ((na == 0) != (nb == 0))
            return na != 0;
        return na != nb ? na < nb : a < b;
    });
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const std::string& a, const std::string& b) {
                                return ComPortKey(a) == ComPortKey(b);
                            }),
                ports.end());
}

std::vector<std::string> SystemComPorts() {
    std::vector<std::string> ports;
    for (const ComPortEntry& entry : ReadSerialCommKey(HKEY_LOCAL_MACHINE, kSerialCommKey))
        if (std::string port = TilePortName(entry.port); !port.empty())
            ports.push_back(std::move(port));
    SortComPorts(ports);
    return ports;
}

bool PortFreeForTile(const std::vector<std::string>& tilePorts, std::size_t tile,
                     const std::string& port) {
    if (port.empty())
        return false;
    const std::string key = ComPortKey(port);
    for (std::size_t i = 0; i < tilePorts.size(); ++i)
        if (i != tile && !tilePorts[i].empty() && ComPortKey(tilePorts[i]) == key)
            return false;
    return true;
}

std::string FirstFreePort(const std::vector<std::string>& ports,
                          const std::vector<std::string>& tilePorts) {
    for (const std::string& port : ports)
        if (PortFreeForTile(tilePorts, tilePorts.size(), port))
            return port;
    return {};
}
