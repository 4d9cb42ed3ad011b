// The append file on Linux (qpkload/AppendFile.h): O_APPEND, fsync after
// every write.
#include "qpkload/AppendFile.h"

#include "base/posix/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class CAppendFile : public IAppendFile {
public:
    CAppendFile(CFd fd, bool endedWithNewline)
        : m_fd(std::move(fd)), m_endedWithNewline(endedWithNewline) {}
    bool EndedWithNewline() const override { return m_endedWithNewline; }
    std::string Append(const std::string& bytes) override {
        ssize_t n;
        do
            n = ::write(m_fd.Get(), bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return std::strerror(errno);
        if (static_cast<std::size_t>(n) != bytes.size())
            return "only part of it was written";
        int synced;
        do
            synced = ::fsync(m_fd.Get());
        while (synced != 0 && errno == EINTR);
        return synced == 0 ? std::string() : std::strerror(errno);
    }

private:
    const CFd m_fd;
    const bool m_endedWithNewline;
};

} // namespace

std::unique_ptr<IAppendFile> OpenAppendFile(const std::string& path, std::string& problem) {
    // O_NONBLOCK: a FIFO put in the file's place does not hold the open up
    // until a reader comes; it is refused below, with anything else that is
    // no regular file. Read access only for the last byte.
    CFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666));
    if (!fd.IsValid()) {
        problem = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = "it is not a regular file";
        return nullptr;
    }
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.Get(), &last, 1, st.st_size - 1) < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<CAppendFile>(std::move(fd), last == '\n');
}
