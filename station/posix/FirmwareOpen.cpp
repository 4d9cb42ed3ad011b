#include "FirmwareOpen.h"

#include "station/OpenImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string NotAFile(mode_t mode) {
    const char* what = "not a regular file";
    if (S_ISDIR(mode))
        what = "a directory";
    else if (S_ISFIFO(mode))
        what = "a FIFO (named pipe)";
    else if (S_ISSOCK(mode))
        what = "a socket";
    else if (S_ISCHR(mode))
        what = "a character device";
    else if (S_ISBLK(mode))
        what = "a block device";
    return std::string("it is ") + what + ", not a firmware file";
}

std::string StampOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

OpenedFirmware Refused(std::string problem) {
    OpenedFirmware refused;
    refused.problem = std::move(problem);
    return refused;
}

} // namespace

OpenedFirmware OpenFirmwareFile(const std::string& path) {
    // A look by name first keeps open() away from what is no file; the
    // check that counts is the one on the open descriptor below.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return Refused(std::strerror(errno));
    if (!S_ISREG(named.st_mode))
        return Refused(NotAFile(named.st_mode));

    // O_NONBLOCK: whatever took the name's place meanwhile, open() returns.
    CFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsValid())
        return Refused(std::strerror(errno));
    struct stat opened {};
    std::string problem;
    if (::fstat(fd.Get(), &opened) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(opened.st_mode))
        problem = NotAFile(opened.st_mode);
    else if (const int flags = ::fcntl(fd.Get(), F_GETFL);
             flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        problem = std::strerror(errno);
    if (!problem.empty())
        return Refused(problem);
    OpenedFirmware file;
    file.fd = std::move(fd);
    file.size = opened.st_size;
    file.stamp = StampOf(opened);
    return file;
}

std::string FileStamp(const std::string& path) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 ? StampOf(named) : std::string();
}

// The descriptor is closed once the copy is taken.
OpenedImage OpenImage(const std::string& path) {
    const OpenedFirmware file = OpenFirmwareFile(path);
    const int fd = file.fd.Get();
    return ImageOfFile(file.problem, file.size, file.stamp,
                       [fd](std::int64_t offset, std::uint8_t* buffer, std::size_t n) {
                           ssize_t got;
                           do
                               got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
                           while (got < 0 && errno == EINTR);
                           return static_cast<std::int64_t>(got);
                       });
}

std::string ImageStamp(const std::string& path) {
    return FileStamp(path);
}
