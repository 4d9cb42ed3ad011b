// The line above the tiles that says which file the station serves: its name
// (without the folder), its size in bytes and the first 8 hex digits of the
// SHA-256 of the bytes served, so that a glance tells one image from another;
// of a file larger than a request can reach, it says which part is hashed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

std::wstring FileHeaderLine(const std::wstring& path, std::int64_t size, const std::string& sha256);
// The line at most width wide as widthOf measures it: a name too long for it
// loses characters from its middle, an ellipsis in their place, so that its
// beginning, its end (the extension), the size and the hash stay.
std::wstring FileHeaderLineWithin(const std::wstring& path, std::int64_t size,
                                  const std::string& sha256, int width,
                                  const std::function<int(const std::wstring&)>& widthOf);
