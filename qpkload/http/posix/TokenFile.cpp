// The token file on Linux (PageToken.h).
#include "qpkload/http/PageToken.h"

#include "base/ShownName.h"
#include "base/posix/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t kMostTokenBytes = 4096;

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string& problem) {
    CFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = "it is not a file";
        return false;
    }
    if (status.st_mode & (S_IRWXG | S_IRWXO)) {
        problem = "its group or others may read it (chmod 600 " + ShownName(path) + ")";
        return false;
    }
    char text[kMostTokenBytes + 1];
    std::size_t length = 0;
    for (ssize_t n; length < sizeof text &&
                    (n = ::read(file.Get(), text + length, sizeof text - length)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::strerror(errno);
            return false;
        }
        length += static_cast<std::size_t>(n);
    }
    if (length > kMostTokenBytes) {
        problem = "it holds more than " + std::to_string(kMostTokenBytes) + " bytes";
        return false;
    }
    std::size_t begin = 0;
    while (begin < length && Blank(text[begin]))
        ++begin;
    while (length > begin && Blank(text[length - 1]))
        --length;
    token.assign(text + begin, length - begin);
    if (token.empty()) {
        problem = "it is empty";
        return false;
    }
    return true;
}
