#include "UserTerminal.h"

#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// /dev/tty stands for whichever terminal controls the process.
constexpr unsigned kTtyMajor = 5;
constexpr unsigned kTtyMinor = 0;

// The controlling terminal's device number, from field 7 (tty_nr) of
// /proc/self/stat; false when there is none. The command name in field 2 may
// hold blanks and parentheses: the fields are counted after its last ')'.
bool ControllingTerminal(unsigned& maj, unsigned& min) {
    std::FILE* stat = std::fopen("/proc/self/stat", "re");
    if (!stat)
        return false;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[n] = '\0';
    const char* fields = std::strrchr(text, ')');
    long long ttyNr = 0;
    if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %lld", &ttyNr) != 1 || ttyNr <= 0)
        return false;
    // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
    const auto nr = static_cast<unsigned long long>(ttyNr);
    maj = static_cast<unsigned>((nr >> 8) & 0xFFF);
    min = static_cast<unsigned>((nr & 0xFF) | ((nr >> 12) & 0xFFF00));
    return true;
}

} // namespace

std::string UserTerminalRole(const struct stat& device) {
    if (!S_ISCHR(device.st_mode))
        return std::string();
    const unsigned maj = major(device.st_rdev);
    const unsigned min = minor(device.st_rdev);
    unsigned ctMaj = 0;
    unsigned ctMin = 0;
    if ((maj == kTtyMajor && min == kTtyMinor) ||
        (ControllingTerminal(ctMaj, ctMin) && maj == ctMaj && min == ctMin))
        return "the terminal qpkload runs in";
    const char* const kStreams[] = {"input", "output", "error"};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat stream {};
        // Only a terminal is one: /dev/null as stdin is nobody's screen.
        if (::isatty(fd) && ::fstat(fd, &stream) == 0 && S_ISCHR(stream.st_mode) &&
            stream.st_rdev == device.st_rdev)
            return std::string("qpkload's own standard ") + kStreams[fd];
    }
    return std::string();
}
