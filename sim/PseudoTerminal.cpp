#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Frames carry arbitrary bytes (0x11 / 0x13 included), so nothing on the line
// may be interpreted: no flow control, no echo, no line editing, 8 data bits.
bool MakeRaw(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool AddFlags(int fd, int statusFlags) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | statusFlags) != 0)
        return false;
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PseudoTerminal::~PseudoTerminal() {
    CloseSlave();
    CloseMaster();
}

void PseudoTerminal::CloseMaster() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

bool PseudoTerminal::MakeSlaveCooked() {
    termios tio;
    if (tcgetattr(slave_, &tio) != 0)
        return false;
    tio.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | IMAXBEL;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
    return tcsetattr(slave_, TCSANOW, &tio) == 0;
}

bool PseudoTerminal::Open(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = SystemError("grantpt/unlockpt");
        return false;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        error = SystemError("ptsname");
        return false;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error = SystemError(("open " + slavePath_).c_str());
        return false;
    }
    if (!MakeRaw(slave_) || !MakeRaw(master_)) {
        error = SystemError("raw mode on the pty");
        return false;
    }
    if (!AddFlags(master_, O_NONBLOCK) || !AddFlags(slave_, 0)) {
        error = SystemError("fcntl on the pty");
        return false;
    }
    return true;
}

// TCOOFF stops the slave's output the way a terminal's stop does, but marked
// as the program's own: neither an XON on the line nor the loader clearing
// IXON restarts it, and flushing or re-setting the port leaves it stopped.
// The stop belongs to the tty, so every descriptor the loader opens on the
// slave stalls in write() while the simulator holds one of its own.
bool PseudoTerminal::HoldLine() {
    if (slave_ < 0 || tcflow(slave_, TCOOFF) != 0)
        return false;
    held_ = true;
    return true;
}

void PseudoTerminal::ReleaseLine() {
    if (held_ && slave_ >= 0)
        tcflow(slave_, TCOON);
    held_ = false;
}

void PseudoTerminal::CloseSlave() {
    // The stop outlives our descriptor while the loader keeps the port open,
    // which would stall it for good.
    ReleaseLine();
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
}

bool PseudoTerminal::ReopenSlave() {
    if (slave_ < 0)
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave_ >= 0;
}
