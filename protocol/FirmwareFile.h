// The firmware file as the transfer thread reads it: the run-time library's
// low-level calls, opened read-only without text translation, one seek and
// one read per block, nothing cached.
#pragma once

#include <cstdint>

class CFirmwareFile {
public:
    CFirmwareFile() = default;
    ~CFirmwareFile() { Close(); }
    CFirmwareFile(const CFirmwareFile&) = delete;
    CFirmwareFile& operator=(const CFirmwareFile&) = delete;

    bool Open(const char* path);
#ifdef _WIN32
    // Windows names in UTF-16, so that any name opens whatever the ANSI code
    // page of the system. Others may read the file but not write it while it
    // is open: a file rewritten in place mid-transfer would send the receiver
    // a mix of old and new bytes.
    bool Open(const wchar_t* path);
#endif
    // Takes over a descriptor its owner opened (and checked) already.
    void Adopt(int fd);
    bool IsOpen() const {
        return m_fd >= 0;
    }
    bool Seek(std::int32_t offset);                          // from the start of the file
    std::int32_t Read(std::uint8_t* buffer, std::int32_t n); // bytes read, -1 on error
    void Close();

private:
    int m_fd = -1;
};
