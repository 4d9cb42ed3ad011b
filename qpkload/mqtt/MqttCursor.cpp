#include "MqttCursor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string CursorPathOf(const std::string& logPath) {
    return logPath + ".mqtt-cursor";
}

bool ReadCursor(const std::string& path, std::uint64_t& offset, std::string& problem) {
    problem.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            problem = std::strerror(errno);
        return false;
    }
    char text[32];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) {
        problem = std::strerror(errno);
        return false;
    }
    std::string held(text, static_cast<std::size_t>(n));
    if (!held.empty() && held.back() == '\n')
        held.pop_back();
    errno = 0;
    const unsigned long long value = std::strtoull(held.c_str(), nullptr, 10);
    if (held.empty() || held.size() > 20 ||
        held.find_first_not_of("0123456789") != std::string::npos || errno == ERANGE) {
        problem = "it holds no byte offset";
        return false;
    }
    offset = value;
    return true;
}

bool WriteCursor(const std::string& path, std::uint64_t offset, std::string& problem) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, std::to_string(offset) + "\n") && fsync(fd) == 0;
    const int writeErrno = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        problem = std::strerror(written ? errno : writeErrno);
        unlink(temporary.c_str());
        return false;
    }
    // The rename is on the disk once the folder is.
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

CursorStart ResumeAt(std::uint64_t cursor, std::uint64_t logSize, char byteBefore) {
    CursorStart start;
    if (cursor > logSize)
        start.restartReason = "the cursor (byte " + std::to_string(cursor) +
                              ") lies past the log's end (" + std::to_string(logSize) + " bytes)";
    else if (cursor > 0 && byteBefore != '\n')
        start.restartReason =
            "the cursor (byte " + std::to_string(cursor) + ") is not at a record's start";
    else
        start.offset = cursor;
    return start;
}
