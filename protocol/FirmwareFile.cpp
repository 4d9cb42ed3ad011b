/*
 * Holds one file descriptor at a time for block reads: opening or adopting closes the previous one
 * first, and Read continues from where Seek left the position.
 */
#include "FirmwareFile.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0 // POSIX has no text translation to switch off
#endif

bool CFirmwareFile::Open(const char* path) {
    Close();
    m_fd = ::open(path, O_RDONLY | O_BINARY);
    return m_fd >= 0;
}

#ifdef _WIN32
bool CFirmwareFile::Open(const wchar_t* path) {
    Close();
    m_fd = ::_wsopen(path, O_RDONLY | O_BINARY, _SH_DENYWR);
    return m_fd >= 0;
}
#endif

void CFirmwareFile::Adopt(int fd) {
    Close();
    m_fd = fd;
}

bool CFirmwareFile::Seek(std::int32_t offset) {
    return ::lseek(m_fd, offset, SEEK_SET) != -1;
}

// The count can fall short of n at the end of the file and is -1 on failure, so callers compare it
// with n.
std::int32_t CFirmwareFile::Read(std::uint8_t* buffer, std::int32_t n) {
    return static_cast<std::int32_t>(::read(m_fd, buffer, static_cast<unsigned>(n)));
}

void CFirmwareFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // -1 means no file is held, so a repeated Close does nothing.
    m_fd = -1;
}
