/*
 * Drives a serial line with a reader thread that polls the line and a wake pipe, queues what
 * arrives and signals it. Close writes to the pipe to end that thread, joins it and then gives the
 * descriptors back; Open closes any earlier line first. Writers share m_writeMutex with the
 * closing of the descriptor.
 */
#include "PosixSerialLink.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

bool CPosixSerialLink::Open(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY); // left on by cfmakeraw
        // Ignores the modem control lines and turns the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    // Set before the thread starts, as ReaderLoop reads m_fd at once.
    m_fd = fd;
    m_reader = std::thread(&CPosixSerialLink::ReaderLoop, this);
    return true;
}

void CPosixSerialLink::Close() {
    // A second caller waits here, then finds no thread to join and returns.
    std::lock_guard<std::mutex> closing(m_closeMutex);
    if (!m_reader.joinable())
        return;
    const char stop = 1;
    // Retried after a signal; without the byte the join below could wait for ever.
    while (::write(m_wakePipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the descriptors close, so the reader can't poll a number that was reused.
    m_reader.join();
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        ::close(m_fd);
        m_fd = -1;
    }
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
    // Wakes whoever waits on the signal, with no data to come.
    m_signal.Notify();
}

// Returns the bytes written, fewer than n after an error and 0 on a closed line.
std::int32_t CPosixSerialLink::Write(const void* data, std::uint32_t n) {
    std::lock_guard<std::mutex> writing(m_writeMutex);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    while (m_fd >= 0 && done < n) {
        const ssize_t r = ::write(m_fd, bytes + done, n - done);
        if (r > 0) {
            done += static_cast<std::uint32_t>(r);
        } else if (r < 0 && errno == EAGAIN) {
            pollfd out{m_fd, POLLOUT, 0};
            ::poll(&out, 1, 100);
        } else if (!(r < 0 && errno == EINTR)) {
            break;
        }
    }
    return static_cast<std::int32_t>(done);
}

void CPosixSerialLink::ReaderLoop() {
    std::uint8_t chunk[2048];
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the line, so steady input can't hold up Close.
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        // After a hang-up, input still waiting is read first.
        if (fds[0].revents & POLLHUP && !(fds[0].revents & POLLIN)) {
            // The far side is gone; wait only for Close.
            fds[0].fd = -1;
            // poll skips a negative descriptor; otherwise the lasting POLLHUP would make this loop
            // spin.
            continue;
        }
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN))
                fds[0].fd = -1; // the line is gone; wait only for Close
            continue;
        }
        // A chunk that is not stored is counted, and the signal is given either way.
        if (!StoreWholeChunk(m_QueueRead, chunk, static_cast<std::int32_t>(n)))
            ++m_nDroppedChunks;
        m_signal.Notify();
    }
}
