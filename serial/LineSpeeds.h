// The loader's four line speeds, in the order of the window's speed list,
// and how long a write may wait for the line at each. The window, its panel,
// the settings file, both serial devices and qpkload take them from here.
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint32_t kLineSpeeds[] = {19200, 38400, 57600, 115200};
constexpr int kLineSpeedCount = sizeof kLineSpeeds / sizeof kLineSpeeds[0];
// The last entry: what an index past the list, or no choice at all, gives.
constexpr std::uint32_t kDefaultLineSpeed = kLineSpeeds[kLineSpeedCount - 1];

// The speed of a list index; any other index (-1: nothing chosen) is the default.
std::uint32_t LineSpeedOfIndex(int index);
// The list index that shows a speed; a speed not offered shows as the last entry.
int IndexOfLineSpeed(std::int64_t baud);
bool IsLineSpeed(std::int64_t baud);
// "19200, 38400, 57600 or 115200", for the user.
std::string LineSpeedsText();

// How long the line may take to accept a write, in ms per byte: 19200/baud
// (integer), so 1 ms a byte at 19200 (a byte takes about 0.52 ms there) and 0
// from 38400 on. 0 means no bound: a write the line holds (a handshake line
// held low, a receiver that stopped reading) waits until the line takes it or
// the load ends, which closes the line.
std::uint32_t WriteTimeoutMsPerByte(std::uint32_t baud);
