// qpkload's word on a USB adapter that stays slow: the adapter's latency timer
// as sysfs shows it, the notice's text, and where a view of live lines puts it.
#include "qpkload/posix/SlowAdapterNotice.h"
#include "TempPath.h"
#include "qpkload/OutputQueue.h"
#include "qpkload/Views.h"
#include "qpkload/posix/LatencyTimer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

struct NoticeCase {
    const char* name;
    int timerMs;
    unsigned baud;
    // Words the notice holds; none: there is no notice.
    std::vector<std::string> words;
};
void PrintTo(const NoticeCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kRule =
    "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";

// The cost: half the timer on average, against a 255-byte block's time on
// the wire with its request (2750 bits: 23.9 ms at 115200, 143 ms at 19200).
const NoticeCase kNotices[] = {
    {"no_timer", -1, 115200, {}},
    {"low_latency_taken", 1, 115200, {}},
    {"two_ms_is_fast_enough", 2, 115200, {}},
    {"three_ms", 3, 115200, {"stays at 3 ms", "1.5 ms on average", "about 6% longer"}},
    {"ftdi_default",
     16,
     115200,
     {"qpkload: /dev/ttyUSB0: ", "stays at 16 ms", "8 ms on average",
      "at 115200 baud takes about 34% longer", kRule}},
    {"ftdi_default_slow_line", 16, 19200, {"at 19200 baud takes about 6% longer"}},
    {"longest_timer", 255, 115200, {"stays at 255 ms", "127.5 ms on average", "about 534%"}},
};

class SlowAdapterNoticeText : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(SlowAdapterNoticeText, SaysTheTimerItsCostAndTheRule) {
    const NoticeCase& c = GetParam();
    const std::string notice = SlowAdapterNotice("/dev/ttyUSB0", c.timerMs, c.baud);
    if (c.words.empty()) {
        EXPECT_EQ(notice, "");
        return;
    }
    for (const std::string& words : c.words)
        EXPECT_NE(notice.find(words), std::string::npos) << "no \"" << words << "\" in\n" << notice;
    EXPECT_NE(notice.find(kRule + "\n"), std::string::npos) << notice;
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(notice.back(), '\n');
    std::istringstream lines(notice);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 100u) << "a line wider than a terminal: " << line;
}

INSTANTIATE_TEST_SUITE_P(Timers, SlowAdapterNoticeText, ::testing::ValuesIn(kNotices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlowAdapterNotice, ShowsTheDeviceNameSafely) {
    const std::string notice = SlowAdapterNotice("/dev/tty\x1b[31mUSB0", 16, 115200);
    EXPECT_EQ(notice.find('\x1b'), std::string::npos);
    EXPECT_NE(notice.find("/dev/tty\\x1b[31mUSB0: "), std::string::npos) << notice;
}

// sysfs as the kernel lays it out for a tty, in a folder of the test's own.
class FakeSysfs {
public:
    FakeSysfs() : m_root(TempPath("sysfs")) {}
    ~FakeSysfs() { std::system(("rm -rf '" + m_root + "'").c_str()); }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return m_root; }
    // The port of the tty with this device number shows the attribute so.
    void Show(dev_t device, const std::string& text) const {
        const std::string port = m_root + "/dev/char/" + std::to_string(major(device)) + ":" +
                                 std::to_string(minor(device)) + "/device";
        ASSERT_EQ(std::system(("mkdir -p '" + port + "'").c_str()), 0);
        std::ofstream(port + "/latency_timer") << text;
    }

private:
    std::string m_root;
};

TEST(LatencyTimer, ReadFromTheTtysPortInSysfs) {
    struct Case {
        const char* what;
        const char* shown; // null: the tty has no such attribute
        int ms;
    };
    const Case cases[] = {
        {"ftdi_sio's default", "16\n", 16},
        {"low latency set", "1\n", 1},
        {"no newline", "4", 4},
        {"no attribute", nullptr, -1},
        {"empty", "", -1},
        {"not a number", "fast\n", -1},
    };
    FakeSysfs sysfs;
    unsigned minorNumber = 0;
    for (const Case& c : cases) {
        const dev_t device = makedev(188, minorNumber++); // ttyUSB0, ttyUSB1, ...
        if (c.shown)
            sysfs.Show(device, c.shown);
        EXPECT_EQ(LatencyTimerMs(sysfs.Root(), device), c.ms) << c.what;
    }
}

TEST(LatencyTimer, SysfsIsWhereTheEnvironmentSays) {
    ASSERT_EQ(::setenv("QPKLOAD_SYSFS", "/tmp/sys-of-a-test", 1), 0);
    EXPECT_EQ(SysfsRoot(), "/tmp/sys-of-a-test");
    ASSERT_EQ(::unsetenv("QPKLOAD_SYSFS"), 0);
    EXPECT_EQ(SysfsRoot(), "/sys");
}

// The lines a terminal shows after these bytes: text, CR, LF, ESC[nF (up n
// lines, to their start), ESC[J (erase to the end of the screen), ESC[K
// (erase to the end of the line); the empty line the cursor rests on left out.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == lines.size())
                lines.emplace_back();
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t n = 0;
            for (i += 2; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i]));
                 ++i)
                n = n * 10 + static_cast<std::size_t>(bytes[i] - '0');
            if (i == bytes.size())
                break;
            if (bytes[i] == 'F') {
                row -= std::min(row, n == 0 ? 1 : n);
                column = 0;
            } else if (bytes[i] == 'J') {
                lines[row].resize(std::min(lines[row].size(), column));
                lines.resize(row + 1);
            } else if (bytes[i] == 'K') {
                lines[row].resize(std::min(lines[row].size(), column));
            }
        } else {
            std::string& line = lines[row];
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// Two devices' live lines on a terminal that is stdout and stderr at once,
// drawn, then redrawn after notice (none: no notice).
std::vector<std::string> LiveLinesWith(const std::string& notice) {
    int pipeFds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    std::string shown;
    {
        COutputQueue output(pipeFds[1], pipeFds[1]);
        auto view = MakeLiveLinesView(false, output, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, 80);
        view->Waiting(0, 115200);
        view->Waiting(1, 115200);
        if (!notice.empty())
            view->Notice(notice, output);
        view->Refresh();
        EXPECT_TRUE(output.Flush());
    }
    ::close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    return Screen(shown);
}

TEST(LiveLinesNotice, StandsAboveTheLinesWhichStayWhole) {
    const std::vector<std::string> without = LiveLinesWith("");
    ASSERT_EQ(without.size(), 2u);
    std::vector<std::string> expected = {"qpkload: a notice", "  of two lines"};
    expected.insert(expected.end(), without.begin(), without.end());
    EXPECT_EQ(LiveLinesWith("qpkload: a notice\n  of two lines\n"), expected);
}

} // namespace
