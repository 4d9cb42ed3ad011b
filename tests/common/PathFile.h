// A firmware file opened by its path with the standard library, for the
// tests and benchmarks of the core on either system.
#pragma once

#include "protocol/Transfer.h"

#include <fstream>
#include <memory>
#include <string>

class PathFile : public IFirmwareFile {
public:
    explicit PathFile(const std::string& path) : m_in(path, std::ios::binary) {}
    bool IsOpen() const { return m_in.is_open(); }
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override {
        m_in.clear();
        m_in.seekg(offset);
        m_in.read(reinterpret_cast<char*>(buffer), n);
        return m_in.gcount() == n;
    }

private:
    std::ifstream m_in;
};

// Opens path on the transfer thread; null when it does not open.
inline FirmwareOpener OpenByPath(std::string path) {
    return [path]() -> std::unique_ptr<IFirmwareFile> {
        auto file = std::make_unique<PathFile>(path);
        if (!file->IsOpen())
            return nullptr;
        return file;
    };
}
