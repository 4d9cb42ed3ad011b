// The ports a tile can choose, and the rule that one port serves one tile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The one name a tile knows a port by, given any name of it: COM12 for
// COM12, com12, \\.\COM12 or \\?\COM12, from COM1 to COM255. Empty for any
// other name, which no tile takes: NUL, CON, a file's path, a driver's own
// device, and names Windows reads as a port too (COM12., COM12:, COM12.txt),
// so that no two tiles can have one line under two names.
std::string TilePortName(const std::string& given);
constexpr unsigned kHighestTilePort = 255;

// Every COM port the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) that a
// tile can have, by its tile name, by number (COM2 before COM10), each once.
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
