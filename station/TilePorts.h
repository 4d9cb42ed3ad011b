// The ports a tile can choose, and the rule that one port serves one tile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Every COM port the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), by
// number (COM2 before COM10), each once; a driver's own names after them.
std::vector<std::string> SystemComPorts();
// The same order for any list of names.
void SortComPorts(std::vector<std::string>& ports);

// Whether port may go into tile: no other tile has it (as Windows names
// them: "com12" and "COM12" are one port). An empty port is no port.
bool PortFreeForTile(const std::vector<std::string>& tilePorts, std::size_t tile,
                     const std::string& port);
// The first of ports that no tile has; empty when every one is taken.
std::string FirstFreePort(const std::vector<std::string>& ports,
                          const std::vector<std::string>& tilePorts);
