// The line above the tiles that says which file the station serves: its name
// (without the folder), its size in bytes and the first 8 hex digits of the
// SHA-256 of the bytes served, so that a glance tells one image from another;
// of a file larger than a request can reach, it says which part is hashed.
#pragma once

#include <cstdint>
#include <string>

std::wstring FileHeaderLine(const std::wstring& path, std::int64_t size, const std::string& sha256);
