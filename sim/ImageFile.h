// Reading the expected image, and generating a random one for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `size` bytes drawn from `seed` to `path`, replacing the file. A
// larger `fileSize` then extends the file with a hole (no data written), so a
// test gets a huge file of which only the start is the image.
bool WriteRandomImage(const std::string& path, std::uint32_t size, std::uint64_t seed,
                      std::uint64_t fileSize, std::string& error);

// Loads the whole file; fails when it is larger than a 24-bit offset can reach.
bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error);

// Loads the first `bytes` bytes of the file, however large the file is; fails
// when the file is shorter.
bool ReadImageStart(const std::string& path, std::uint32_t bytes, std::vector<std::uint8_t>& image,
                    std::string& error);
