// The append file on Linux (station/AppendFile.h): O_APPEND, fsync after
// every write, a write cut short truncated away.
#include "station/AppendFile.h"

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
    Appended Append(const std::string& bytes) override {
        Appended appended;
        // A write cut short goes on with the rest: the one that fails then
        // says why (no room, the file's size limit).
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(m_fd.Get(), bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                appended.problem = n == 0 ? "the file took no more" : std::strerror(errno);
                appended.cut = written > 0 && !TakeBack(bytes.substr(0, written));
                return appended;
            }
        }
        appended.whole = true;
        int synced;
        do
            synced = ::fsync(m_fd.Get());
        while (synced != 0 && errno == EINTR);
        if (synced != 0)
            appended.problem = std::strerror(errno);
        return appended;
    }

private:
    // The file's last bytes, when they are these (no other program appended
    // after them), go again.
    bool TakeBack(const std::string& part) {
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) != 0 || st.st_size < static_cast<off_t>(part.size()))
            return false;
        const off_t at = st.st_size - static_cast<off_t>(part.size());
        std::string there(part.size(), '\0');
        if (::pread(m_fd.Get(), there.data(), there.size(), at) !=
                static_cast<ssize_t>(there.size()) ||
            there != part)
            return false;
        return ::ftruncate(m_fd.Get(), at) == 0;
    }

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
