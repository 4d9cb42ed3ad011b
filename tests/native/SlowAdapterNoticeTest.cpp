// qpkload's word on a USB adapter that stays slow: the adapter's latency timer
// as sysfs shows it, and the notice's text.
#include "station/posix/SlowAdapterNotice.h"
#include "TempPath.h"
#include "station/posix/LatencyTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
    ~FakeSysfs() {
        std::error_code ignored; // a folder left in /tmp fails nothing
        std::filesystem::remove_all(m_root, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return m_root; }
    // The port of the tty with this device number shows the attribute so.
    void Show(dev_t device, const std::string& text) const {
        const std::string port = m_root + "/dev/char/" + std::to_string(major(device)) + ":" +
                                 std::to_string(minor(device)) + "/device";
        std::error_code error;
        std::filesystem::create_directories(port, error);
        ASSERT_FALSE(error) << port << ": " << error.message();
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

} // namespace
