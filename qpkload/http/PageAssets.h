// The page's files, compiled into the program (page/, by PageAssets.cmake):
// a fixed table of paths; nothing is ever read from the file system.
#pragma once

#include <cstddef>
#include <string>

struct PageAsset {
    const char* path;        // "/station.js"
    const char* contentType; // with its charset
    const unsigned char* bytes;
    std::size_t size;
};

// The asset for a request's path exactly as sent (no decoding), or null.
const PageAsset* FindPageAsset(const std::string& path);
