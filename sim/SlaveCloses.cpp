#include "SlaveCloses.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

SlaveCloses::~SlaveCloses() {
    if (fd_ >= 0)
        close(fd_);
}

bool SlaveCloses::Watch(const std::string& slavePath, std::string& error) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error = std::string("inotify_init1: ") + std::strerror(errno);
        return false;
    }
    // The event comes with the last close of an open file, before close()
    // returns to the loader: it is queued before anything the loader writes
    // after opening the port again.
    if (inotify_add_watch(fd_, slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        error = "inotify_add_watch " + slavePath + ": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void SlaveCloses::Drain() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = read(fd_, events, sizeof events);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (const char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // A full queue lost events, closes among them perhaps.
            if ((event->mask & (IN_CLOSE | IN_Q_OVERFLOW)) != 0)
                seen_ = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

void SlaveCloses::Forget() {
    if (fd_ < 0)
        return;
    Drain();
    seen_ = false;
}

bool SlaveCloses::Seen() {
    if (fd_ >= 0)
        Drain();
    return seen_;
}
