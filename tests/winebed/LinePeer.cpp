// line_peer: the far end of a serial line for the Windows serial tests.
// Opens a pty, points a stable link (COM1 or COM2 of the Wine prefix) at its
// slave, writes "ready" to a status file, then plays one part:
//   termios          after the first byte from the port, reports the line settings
//   send N           after the first byte, sends N pattern bytes in random chunks,
//                    at --rate bytes per second (default 65536)
//   capture N        reports the first N bytes the port sends, in hex
//   stall            after the first byte, reads nothing more, as a receiver
//                    that hangs: the port's writes then fill the line and stall
//   pause N          after the first byte, reads nothing for N ms (the port's
//                    writes fill the line and are held), then reads on and
//                    reports how many bytes came after the first, once the
//                    line has been quiet for a second
//   hangup           after the first byte, closes its end of the line, as a
//                    pulled USB adapter
//   pingpong N       after the first byte, N round trips: a 12-byte block
//                    request, then the 263-byte answer (255-byte block) is
//                    awaited and timed; --gap-ms pauses between them; a last
//                    frame (CMD_COMPLETE) tells the far end to stop. Reports
//                    the median and 99th percentile from the request's write
//                    to the answer's first and last byte, in microseconds
// Options before the part: --link PATH --status FILE [--rate N] [--gap-ms N]
//                          [--cooked] [--crtscts]
// --cooked and --crtscts leave the pty as another program would before the
// port is opened: as a terminal (XON/XOFF both ways, CR/NL mapping, echo), and
// with the RTS/CTS handshake on.
// The status file is replaced whole (write, then rename), so a reader never
// sees half a report. The peer ends when the port is closed, when its status
// file is removed (the test is done with it), or after 20 s.
#include "PeerPattern.h"
#include "PseudoTerminal.h"
#include "SlaveLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLifetimeMs = 20000;

void Report(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
    }
}

bool Wanted(const std::string& status) {
    return ::access(status.c_str(), F_OK) == 0;
}

// Reads up to n bytes within timeoutMs, while the test still wants the peer.
std::string ReadSome(int fd, std::size_t n, int timeoutMs, const std::string& status) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n && Wanted(status)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (pfd.revents & (POLLHUP | POLLERR) && !(pfd.revents & POLLIN))
            break;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, static_cast<std::size_t>(r));
        else if (r < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    return got;
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, bytes, n);
        if (r > 0) {
            bytes += r;
            n -= static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else if (!(r < 0 && errno == EINTR)) {
            return;
        }
    }
}

// Keeps the pty until the port is closed or the test is done with the peer,
// so the line outlives the test's reads.
void StayWhileWanted(int fd, const std::string& status) {
    pollfd pfd{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
    while (std::chrono::steady_clock::now() < deadline && Wanted(status)) {
        if (::poll(&pfd, 1, 100) > 0) {
            if (pfd.revents & (POLLHUP | POLLERR))
                return;
            char drain[4096];
            if (::read(fd, drain, sizeof drain) < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
}

// Keeps the line open but takes nothing from it, until the port is closed or
// the test is done with the peer.
void StayWithoutReading(int fd, const std::string& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
    while (std::chrono::steady_clock::now() < deadline && Wanted(status)) {
        pollfd pfd{fd, POLLHUP, 0}; // waiting bytes must not wake it
        if (::poll(&pfd, 1, 100) > 0)
            return;
    }
}

// Bytes read until the line has been quiet for quietMs.
std::size_t CountUntilQuiet(int fd, int quietMs, const std::string& status) {
    std::size_t total = 0;
    for (;;) {
        const std::string got = ReadSome(fd, 65536, quietMs, status);
        if (got.empty())
            return total;
        total += got.size();
    }
}

std::string DescribeTermios(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return "error tcgetattr";
    const auto baud = [](speed_t s) -> long {
        switch (s) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return -1;
        }
    };
    const int csize = (tio.c_cflag & CSIZE) == CS8 ? 8 : (tio.c_cflag & CSIZE) == CS7 ? 7 : 0;
    const auto on = [](tcflag_t flags, tcflag_t flag) { return (flags & flag) ? 1 : 0; };
    char text[300];
    std::snprintf(text, sizeof text,
                  "ispeed=%ld ospeed=%ld csize=%d parenb=%d cstopb=%d ixon=%d ixoff=%d "
                  "crtscts=%d altering=%d\n",
                  baud(cfgetispeed(&tio)), baud(cfgetospeed(&tio)), csize, on(tio.c_cflag, PARENB),
                  on(tio.c_cflag, CSTOPB), on(tio.c_iflag, IXON), on(tio.c_iflag, IXOFF),
                  on(tio.c_cflag, CRTSCTS),
                  // anything else that would alter, add or drop bytes on the line
                  on(tio.c_iflag, ICRNL | INLCR | IGNCR | ISTRIP | IUCLC) | on(tio.c_oflag, OPOST) |
                      on(tio.c_lflag, ECHO | ICANON | ISIG));
    return text;
}

// Random chunks at about bytesPerSecond on average: a real line is far
// slower still, but an unpaced pty would outrun any reader that the
// scheduler holds up for a few milliseconds, and overflow its ring.
void SendPattern(int fd, std::uint32_t total, std::uint32_t bytesPerSecond) {
    std::mt19937 random(total);
    std::vector<std::uint8_t> chunk;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t sent = 0; sent < total;) {
        const std::uint32_t n = std::min<std::uint32_t>(1 + random() % 4096, total - sent);
        chunk.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            chunk[i] = PeerPatternByte(sent + i);
        WriteAll(fd, chunk.data(), n);
        sent += n;
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(std::uint64_t(sent) * 1000000 / bytesPerSecond));
    }
}

// Frames of the round trips: a 12-byte request for a 255-byte block, and its
// answer.
constexpr std::size_t kAnswerBytes = 4 + 3 + 255 + 1;
constexpr int kAnswerTimeoutMs = 2000;

std::vector<std::uint8_t> Frame(std::uint8_t tag, std::uint8_t command,
                                const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame = {0x4D, 0x75, 0x58, 0x61};
    std::uint8_t sum = 0;
    const auto add = [&](std::uint8_t b) {
        frame.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    };
    add(tag);
    add(command);
    add(static_cast<std::uint8_t>(payload.size()));
    for (std::uint8_t b : payload)
        add(b);
    frame.push_back(sum);
    return frame;
}

// Nearest-rank percentile of sorted values.
long long Percentile(const std::vector<long long>& sorted, int percent) {
    if (sorted.empty())
        return 0;
    const std::size_t rank = std::max<std::size_t>((sorted.size() * percent + 99) / 100, 1);
    return sorted[rank - 1];
}

std::string Describe(const char* name, std::vector<long long> micros) {
    std::sort(micros.begin(), micros.end());
    return std::string(" ") + name + "_median_us=" + std::to_string(Percentile(micros, 50)) + " " +
           name + "_p99_us=" + std::to_string(Percentile(micros, 99));
}

// Times `count` request/answer round trips; the report, or "error ...".
std::string PingPong(int fd, std::uint32_t count, std::uint32_t gapMs) {
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    std::vector<long long> firstByte, wholeAnswer;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const std::uint32_t offset = i * 255;
        const std::vector<std::uint8_t> request =
            Frame(static_cast<std::uint8_t>(i), 0x04,
                  {255, static_cast<std::uint8_t>(offset >> 16),
                   static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)});
        WriteAll(fd, request.data(), request.size());
        const auto sent = Clock::now();
        const auto deadline = sent + std::chrono::milliseconds(kAnswerTimeoutMs);
        Clock::time_point first;
        std::size_t got = 0;
        while (got < kAnswerBytes) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return "error round trip " + std::to_string(i) + ": " + std::to_string(got) +
                       " of " + std::to_string(kAnswerBytes) + " answer bytes\n";
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
                continue;
            std::uint8_t buf[1024];
            const ssize_t r = ::read(fd, buf, std::min(sizeof buf, kAnswerBytes - got));
            if (r > 0) {
                if (got == 0)
                    first = Clock::now();
                got += static_cast<std::size_t>(r);
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                return "error the port was closed after " + std::to_string(i) + " round trips\n";
            }
        }
        const auto whole = Clock::now();
        firstByte.push_back(micros(first - sent));
        wholeAnswer.push_back(micros(whole - sent));
    }
    const std::vector<std::uint8_t> end = Frame(0, 0x06, {0, 0, 0, 0});
    WriteAll(fd, end.data(), end.size());
    return "done round_trips=" + std::to_string(count) + " gap_ms=" + std::to_string(gapMs) +
           Describe("first_byte", firstByte) + Describe("whole_answer", wholeAnswer) + "\n";
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: line_peer --link PATH --status FILE [--cooked] [--crtscts] [--rate N] "
        "[--gap-ms N] termios | send N | capture N | stall | pause N | hangup | pingpong N\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string link, status, part;
    bool cooked = false;
    bool crtscts = false;
    std::uint32_t rate = 65536;
    std::uint32_t gapMs = 0;
    std::uint32_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (arg == "--status" && i + 1 < argc)
            status = argv[++i];
        else if (arg == "--cooked")
            cooked = true;
        else if (arg == "--crtscts")
            crtscts = true;
        else if (arg == "--rate" && i + 1 < argc)
            rate = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--gap-ms" && i + 1 < argc)
            gapMs = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (part.empty())
            part = arg;
        else
            count = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
    if (link.empty() || status.empty() || part.empty())
        return Usage();

    PseudoTerminal pty;
    std::string error;
    if (!pty.Open(error)) {
        Report(status, "error " + error + "\n");
        return 1;
    }
    if (cooked && !pty.MakeSlaveCooked()) {
        Report(status, "error could not leave the pty cooked\n");
        return 1;
    }
    if (crtscts) {
        termios tio{};
        ::tcgetattr(pty.SlaveFd(), &tio);
        tio.c_cflag |= CRTSCTS;
        ::tcsetattr(pty.SlaveFd(), TCSANOW, &tio);
    }
    SlaveLink slaveLink;
    if (!slaveLink.Create(link, pty.SlavePath(), error)) {
        Report(status, "error " + error + "\n");
        return 1;
    }
    Report(status, "ready\n");

    const int fd = pty.MasterFd();
    if (part == "capture") {
        const std::string got = ReadSome(fd, count, kLifetimeMs, status);
        Report(status, "done " + Hex(got) + "\n");
        return 0;
    }
    const std::string first = ReadSome(fd, 1, kLifetimeMs, status);
    if (first.empty()) {
        Report(status, "error nothing came from the port\n");
        return 1;
    }
    pty.CloseSlave(); // from now on the port's close shows as a hang-up
    if (part == "termios") {
        Report(status, "done " + DescribeTermios(fd));
    } else if (part == "send") {
        SendPattern(fd, count, rate ? rate : 1);
        Report(status, "done sent=" + std::to_string(count) + "\n");
    } else if (part == "pingpong") {
        Report(status, PingPong(fd, count, gapMs));
    } else if (part == "stall") {
        Report(status, "done stalled\n");
        StayWithoutReading(fd, status);
        return 0;
    } else if (part == "pause") {
        std::this_thread::sleep_for(std::chrono::milliseconds(count));
        Report(status, "done received=" + std::to_string(CountUntilQuiet(fd, 1000, status)) + "\n");
    } else if (part == "hangup") {
        pty.CloseMaster();
        Report(status, "done hung up\n");
        while (Wanted(status))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    } else {
        return Usage();
    }
    StayWhileWanted(fd, status);
    return 0;
}
