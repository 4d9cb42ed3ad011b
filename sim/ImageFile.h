// Reading the expected image, and generating a random one for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `size` bytes drawn from `seed` to `path`, replacing the file.
bool WriteRandomImage(const std::string& path, std::uint32_t size, std::uint64_t seed,
                      std::string& error);

// Loads the whole file; fails when it is larger than a 24-bit offset can reach.
bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error);
