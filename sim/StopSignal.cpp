/*
 * Turns SIGINT and SIGTERM into a flag and a readable pipe. Install connects the handler to the
 * pipe through file-level variables, so one instance at a time can be in use.
 */
#include "StopSignal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gRaised = 0;
int gWriteFd = -1;

extern "C" void OnStopSignal(int) {
    // write() may change errno, which the interrupted code might be about to read.
    const int savedErrno = errno;
    gRaised = 1;
    const char byte = 1;
    // Non-blocking: if the pipe is already full it is readable anyway.
    [[maybe_unused]] ssize_t ignored = write(gWriteFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignal::~StopSignal() {
    // The handler stays installed; with -1 a late signal's write fails instead of hitting a closed
    // or reused descriptor.
    gWriteFd = -1;
    for (int fd : pipe_) {
        if (fd >= 0)
            close(fd);
    }
}

bool StopSignal::Install(std::string& error) {
    if (pipe(pipe_) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : pipe_) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Set before the handler is installed, so even the first signal finds the pipe.
    gWriteFd = pipe_[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked call should see EINTR and look again
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
        error = std::string("sigaction: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool StopSignal::Raised() {
    return gRaised != 0;
}
