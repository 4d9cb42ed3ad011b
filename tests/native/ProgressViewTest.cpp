// qpkload's terminal output: code page 1254 to UTF-8, names made safe to show,
// the progress line's formatting, what the view writes in each mode (into
// memory, with the times given, so every draw is exact), and the queue that
// writes it to a real terminal, also one whose output is stopped.
#include "qpkload/ProgressView.h"
#include "protocol/Texts.h"
#include "qpkload/OutputQueue.h"
#include "qpkload/TerminalText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iconv.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char kClear[] = "\x1b[K";

// What a view wrote, taken piece by piece, and how: P a print, R a redraw.
class MemoryOut : public CTextOut {
public:
    void Print(std::string bytes) override {
        m_data += bytes;
        m_kinds += 'P';
    }
    void Redraw(std::string bytes) override {
        m_data += bytes;
        m_kinds += 'R';
    }
    // Everything written since the last call.
    std::string Take() { return std::exchange(m_data, std::string()); }
    std::string TakeKinds() { return std::exchange(m_kinds, std::string()); }

private:
    std::string m_data;
    std::string m_kinds;
};

std::string Live(std::int64_t done, std::int64_t total, double elapsedSec, int columns = 80) {
    return "\r" + FormatProgressLine(done, total, elapsedSec, columns) + kClear;
}

TEST(TerminalText, Cp1254ToUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"\xF0", "ğ"},
        {"\xD0", "Ğ"},
        {"\xFD", "ı"},
        {"\xDD", "İ"},
        {"\xFE", "ş"},
        {"\xDE", "Ş"},
        {"\xE7", "ç"},
        {"\xC7", "Ç"},
        {"\xF6", "ö"},
        {"\xD6", "Ö"},
        {"\xFC", "ü"},
        {"\xDC", "Ü"},
        {"\x80", "€"},
        {"a\x81z", "a\xEF\xBF\xBDz"},
        {"Error : File open error.", "Error : File open error."},
        {TextOf(TextId::TransferStarted), "YÜKLEME İŞLEMİ BAŞLADI.."},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(Cp1254ToUtf8(stored), shown) << "for " << stored;
    EXPECT_EQ(Cp1254ToUtf8(nullptr), "");
}

// What a terminal would act on is shown as text; letters of any language are not.
TEST(TerminalText, ShownNameEscapesWhatATerminalActsOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"fw\x1b[31m\nred.qpk", "fw\\x1b[31m\\nred.qpk"},
        {"a\tb\rc", "a\\tb\\rc"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {" ~", " ~"},
        // C1 controls as UTF-8 (U+0080, U+009B CSI, U+009F); U+00A0 on is text.
        {"a\xc2\x80\xc2\x9b\xc2\x9fz", "a\\xc2\\x80\\xc2\\x9b\\xc2\\x9fz"},
        {"\xc2\xa0\xc3\xbc", "\xc2\xa0\xc3\xbc"},
        // Not UTF-8: a lone CSI, a cut sequence, an overlong slash, a surrogate.
        {"x\x9by", "x\\x9by"},
        {"\xc3", "\\xc3"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"G\xc3\xbcncel yaz\xc4\xb1l\xc4\xb1m.QPK", "Güncel yazılım.QPK"},
        {"\xe4\xb8\xad\xf0\x9f\x93\xa1", "中📡"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ShownName(name), shown) << "for " << ::testing::PrintToString(name);
}

// The whole upper half against the C library's own table of the code page.
TEST(TerminalText, UpperHalfAgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP1254");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<int> undefined;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in[2] = {static_cast<char>(byte), 0};
        char out[8];
        char* src = in;
        char* dst = out;
        std::size_t srcLeft = 1;
        std::size_t dstLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool defined = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1);
        const std::string expected = defined ? std::string(out, dst) : "\xEF\xBF\xBD";
        if (!defined)
            undefined.push_back(byte);
        EXPECT_EQ(Cp1254ToUtf8(in), expected) << "byte 0x" << std::hex << byte;
    }
    iconv_close(cd);
    EXPECT_EQ(undefined, (std::vector<int>{0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}));
}

TEST(ProgressViewFormat, Bytes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {322150, "314.6 KiB"},
        {1048473, "1023.9 KiB"},
        {1048575, "1.0 MiB"}, // 1023.999 KiB rounds into the next unit
        {1048576, "1.0 MiB"},
        {5 * 1048576 + 524288, "5.5 MiB"},
        {1073741823, "1.0 GiB"},
        {5LL << 30, "5.0 GiB"}, // a sparse image of 5 GiB is not 1024 or 5120 MiB
        {(5LL << 30) + (1LL << 29), "5.5 GiB"},
        {(1LL << 40) * 3 / 2, "1.5 TiB"},
        {std::numeric_limits<std::int64_t>::max(), "8.0 EiB"},
        {-5, "0 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

TEST(ProgressViewFormat, Duration) {
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {45, "0:45"},
        {45.4, "0:45"},
        {45.6, "0:46"},
        {723, "12:03"},
        {3599.6, "1:00:00"},
        {3723, "1:02:03"},
        {-3, "0:00"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {std::nan(""), "--:--"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(ProgressViewFormat, LineFittedToColumns) {
    const std::string half = " 50%   512.0 KiB / 1.0 MiB  12.8 KiB/s  0:40 left";
    struct Case {
        std::int64_t done, total;
        double elapsed;
        int columns;
        std::string line;
    };
    const Case cases[] = {
        {524288, 1048576, 40, 120, "[" + std::string(33, '#') + std::string(34, ' ') + "] " + half},
        {524288, 1048576, 40, 80, "[" + std::string(13, '#') + std::string(14, ' ') + "] " + half},
        // The fields come first: the rate goes, and there is no room left for a bar.
        {524288, 1048576, 40, 40, " 50%   512.0 KiB / 1.0 MiB  0:40 left"},
        {524288, 1048576, 40, 20, " 50%  0:40 left"},
        // No rate yet: too early.
        {1000, 10000, 0.4, 80,
         "[##" + std::string(24, ' ') + "]  10%      1000 B / 9.8 KiB      -- B/s  --:-- left"},
        {999, 1000, 10, 20, " 99%  0:00 left"},
        {0, 0, 10, 20, "  0%  --:-- left"},
        {500, 1000, 10, 4, "50%"},
        {500, 1000, 10, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgressLine(c.done, c.total, c.elapsed, c.columns), c.line)
            << c.done << "/" << c.total << " at " << c.columns << " columns";
}

TEST(ProgressViewFormat, LineNeverWrapsAndBarIsProportional) {
    const std::int64_t total = 5LL << 30;
    const std::int64_t dones[] = {0, 1, total / 3, total / 2, total - 1, total};
    const double elapsed[] = {0.1, 3, 250000};
    for (int columns = 1; columns <= 130; ++columns) {
        for (std::int64_t done : dones) {
            for (double sec : elapsed) {
                const std::string line = FormatProgressLine(done, total, sec, columns);
                ASSERT_LE(static_cast<int>(line.size()), columns - 1)
                    << "[" << line << "] at " << columns;
                if (line.empty() || line[0] != '[')
                    continue;
                const std::int64_t cells = static_cast<std::int64_t>(line.find(']')) - 1;
                ASSERT_GE(cells, 10) << line;
                const auto filled = static_cast<std::int64_t>(line.find_first_not_of('#', 1) - 1);
                EXPECT_EQ(filled, done * cells / total) << line;
                EXPECT_EQ(filled == cells, done == total) << line;
            }
        }
    }
}

TEST(ProgressViewTerminal, RedrawsAtMostEveryIntervalOfTheGivenTimes) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    // Steps of 1/64 s are exact in binary: due after 13 steps (0.203 s).
    view.Start(6400, 0);
    for (int i = 1; i <= 64; ++i)
        view.Update(i * 100, i / 64.0);
    std::string expected;
    for (int i : {0, 13, 26, 39, 52})
        expected += Live(i * 100, 6400, i / 64.0);
    EXPECT_EQ(out.Take(), expected);
}

TEST(ProgressViewTerminal, RedrawsOnlyWhenTheLineChanges) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    view.Start(1000, 0.1);
    EXPECT_EQ(out.Take(), Live(0, 1000, 0));
    view.Update(200, 0.3); // 0.3 - 0.1 is a hair under 0.2 in doubles
    EXPECT_EQ(out.Take(), Live(200, 1000, 0.3 - 0.1));
    view.Update(200, 0.55); // no rate yet: the same line
    EXPECT_EQ(out.Take(), "");
    view.Update(200, 0.8); // the rate is known now
    EXPECT_EQ(out.Take(), Live(200, 1000, 0.8 - 0.1));
    view.SetColumns(40);
    view.Update(200, 1.1);
    EXPECT_EQ(out.Take(), Live(200, 1000, 1.1 - 0.1, 40));
}

TEST(ProgressViewTerminal, StatusTextClearsAndRedrawsTheLiveLine) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    view.ShowText("Cihaz bekleniyor");
    view.Update(10, 5); // not started: nothing to show
    EXPECT_EQ(out.Take(), "Cihaz bekleniyor\n");

    view.Start(1000, 0);
    view.Update(500, 1);
    const std::string live = FormatProgressLine(500, 1000, 1, 80);
    out.Take();
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferStarted)));
    EXPECT_EQ(out.Take(),
              std::string("\r") + kClear + "YÜKLEME İŞLEMİ BAŞLADI..\n\r" + live + kClear);
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferStarted)));
    EXPECT_EQ(out.Take(), "");

    view.Finish(true, 2);
    EXPECT_EQ(out.Take(), Live(1000, 1000, 2) + "\n");
    view.Finish(true, 3);
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferSucceeded))); // trailing blanks dropped
    EXPECT_EQ(out.Take(), "YÜKLEME BAŞARILI!!!\n");
}

TEST(ProgressViewLog, PrintsEachStepOnceNeverBackwards) {
    struct Case {
        std::vector<std::int64_t> dones; // of 1000
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {{350}, {"30%"}}, // a jump prints the highest step crossed only
        {{0, 99, 100, 150, 199, 200}, {"10%", "20%"}},
        {{500, 300, 450, 520, 610}, {"50%", "60%"}}, // blocks sent again
        {{900, 999, 1000, 1000}, {"90%"}},           // 100% is the end line's
    };
    for (const Case& c : cases) {
        MemoryOut out;
        CProgressView view(out, CProgressView::Mode::Log);
        view.Start(1000, 0);
        EXPECT_EQ(out.Take(), "qpkload: transfer started, 1000 B\n");
        std::vector<std::string> steps;
        for (std::size_t i = 0; i < c.dones.size(); ++i) {
            view.Update(c.dones[i], 1.0 + i);
            const std::string line = out.Take();
            if (line.empty())
                continue;
            ASSERT_EQ(line.rfind("qpkload: ", 0), 0u) << line;
            ASSERT_EQ(line.back(), '\n') << line;
            steps.push_back(line.substr(9, line.find(' ', 9) - 9));
        }
        EXPECT_EQ(steps, c.steps) << "after " << c.dones.size() << " updates from "
                                  << c.dones.front();
    }
}

TEST(ProgressViewLog, LinesSayWhatALogNeeds) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Log);
    view.Start(1048576, 0);
    view.Update(322150, 28);
    view.ShowText("Cihaz hazır");
    view.Finish(true, 93);
    EXPECT_EQ(out.Take(), "qpkload: transfer started, 1.0 MiB\n"
                          "qpkload: 30% (314.6 KiB of 1.0 MiB in 0:28, 11.2 KiB/s)\n"
                          "Cihaz hazır\n"
                          "qpkload: 100% (1.0 MiB in 1:33, 11.0 KiB/s)\n");

    view.Start(1000, 0);
    view.Update(370, 0.2); // no rate yet
    view.Finish(false, 10);
    EXPECT_EQ(out.Take(), "qpkload: transfer started, 1000 B\n"
                          "qpkload: 30% (370 B of 1000 B in 0:00)\n"
                          "qpkload: stopped at 37% (370 B of 1000 B in 0:10, 37 B/s)\n");
}

TEST(ProgressViewQuiet, WritesNothing) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Quiet);
    view.ShowText("Cihaz bekleniyor");
    view.Start(1000, 0);
    for (int i = 1; i <= 10; ++i)
        view.Update(i * 100, i);
    view.ShowText("x");
    view.Finish(true, 11);
    EXPECT_EQ(out.Take(), "");
}

// Only the live line's draws may give way to later output; in a log every
// line stays.
TEST(ProgressViewKinds, OnlyLiveLineDrawsAreRedraws) {
    struct Case {
        CProgressView::Mode mode;
        const char* kinds; // of Start, Update, ShowText, Update, Finish
    };
    const Case cases[] = {
        {CProgressView::Mode::Terminal, "RRPRP"},
        {CProgressView::Mode::Log, "PPPPP"},
    };
    for (const Case& c : cases) {
        MemoryOut out;
        CProgressView view(out, c.mode);
        std::string kinds;
        view.Start(1000, 0);
        kinds += out.TakeKinds();
        view.Update(150, 1);
        kinds += out.TakeKinds();
        view.ShowText("Cihaz hazır");
        kinds += out.TakeKinds();
        view.Update(450, 2);
        kinds += out.TakeKinds();
        view.Finish(false, 3);
        kinds += out.TakeKinds();
        EXPECT_EQ(kinds, c.kinds) << (c.mode == CProgressView::Mode::Log ? "log" : "terminal");
    }
}

// A pseudo-terminal as the user's: the test reads the master end, qpkload
// writes to the slave, blocking, in raw mode so the bytes arrive as written.
class UserTerminal {
public:
    UserTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[64] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ~UserTerminal() {
        ::close(m_slave);
        ::close(m_master);
    }
    UserTerminal(const UserTerminal&) = delete;
    UserTerminal& operator=(const UserTerminal&) = delete;

    int Slave() const { return m_slave; }
    // As Ctrl-S and Ctrl-Q do with IXON: a write to the slave blocks meanwhile.
    void StopOutput() const { EXPECT_EQ(::tcflow(m_slave, TCOOFF), 0); }
    void ResumeOutput() const { EXPECT_EQ(::tcflow(m_slave, TCOON), 0); }
    // What the terminal shows until it stays quiet for quietMs.
    std::string Read(int quietMs) const { return ReadAll(m_master, quietMs); }

    static std::string ReadAll(int fd, int quietMs) {
        std::string got;
        char buf[4096];
        pollfd in{fd, POLLIN, 0};
        while (::poll(&in, 1, quietMs) > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

// Runs the calls that must not wait for the stopped terminal; if they do,
// the terminal is let go so that the test ends, and the test fails.
void WithoutWaiting(const UserTerminal& terminal, const std::function<void()>& calls) {
    auto running = std::async(std::launch::async, calls);
    if (running.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << "a call waited for the stopped terminal";
        terminal.ResumeOutput();
    }
    running.get();
}

// Output stopped: no call waits for the terminal; once it takes output again
// every print arrives in order, stderr's in its place, and of the redraws only
// the newest one given after the last print.
TEST(OutputQueue, NothingWaitsForAStoppedTerminalAndNothingPrintedIsLost) {
    UserTerminal terminal;
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    terminal.StopOutput();
    {
        COutputQueue output(terminal.Slave(), err[1]);
        WithoutWaiting(terminal, [&output] {
            output.Print("a\n");
            for (int i = 0; i < 1000; ++i)
                output.Redraw("\rold " + std::to_string(i));
            output.Print("b\n");
            output.PrintError("e\n");
            output.Redraw("\rr1");
            output.Redraw("\rr2");
        });

        EXPECT_EQ(terminal.Read(300), "");
        EXPECT_EQ(UserTerminal::ReadAll(err[0], 0), ""); // behind the stopped output
        terminal.ResumeOutput();
        EXPECT_TRUE(output.Flush());
        EXPECT_EQ(terminal.Read(200), "a\nb\n\rr2");
        EXPECT_EQ(UserTerminal::ReadAll(err[0], 0), "e\n");
    }
    ::close(err[0]);
    ::close(err[1]);
}

// At the end a signal may give up on a terminal that never takes output
// again: Flush says so at once and the queue no longer waits for it.
TEST(OutputQueue, FlushGivesUpWhenTold) {
    UserTerminal terminal;
    const int giveUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(giveUp, 0);
    terminal.StopOutput();
    // Given up on, the writer outlives the queue and nothing says when it
    // ends: it writes to descriptors of its own, left open as qpkload leaves
    // its stdout, so that closing the terminal's cannot race with it.
    const int out = ::dup(terminal.Slave());
    ASSERT_GE(out, 0);
    auto output = std::make_unique<COutputQueue>(out, out);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(giveUp, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    WithoutWaiting(terminal, [&output, giveUp] {
        output->Print("left behind\n");
        EXPECT_FALSE(output->Flush(giveUp));
        output.reset();
    });
    // The writer still delivers once the terminal takes output.
    terminal.ResumeOutput();
    EXPECT_EQ(terminal.Read(500), "left behind\n");
    ::close(giveUp);
}

// Output that stdout no longer takes (a full disk, a pipe whose reader has
// gone) is said once on stderr; what is printed there still arrives.
TEST(OutputQueue, SaysOnceOnStderrThatStdoutLosesOutput) {
    std::signal(SIGPIPE, SIG_IGN); // as qpkload: a closed pipe must not end the process
    struct Case {
        const char* what;
        std::function<int()> open; // the stdout to write to
        const char* why;
    };
    const Case cases[] = {
        {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
         "No space left on device"},
        {"a pipe whose reader has gone",
         [] {
             int ends[2] = {-1, -1};
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[0]);
             return ends[1];
         },
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        const int out = c.open();
        ASSERT_GE(out, 0) << c.what;
        int err[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
        {
            COutputQueue output(out, err[1]);
            output.Print("{\"event\":\"waiting\"}\n");
            output.Redraw("\rdrawn");
            output.PrintError("a problem\n");
            output.Print("{\"event\":\"summary\"}\n");
            EXPECT_TRUE(output.Flush());
        }
        EXPECT_EQ(UserTerminal::ReadAll(err[0], 0),
                  std::string("qpkload: output to stdout is being lost: ") + c.why +
                      "\na problem\n")
            << c.what;
        ::close(out);
        ::close(err[0]);
        ::close(err[1]);
    }
}

// The view on the queue while the terminal is stopped: the screen ends as it
// would have without the stop (no live line left after the last one).
TEST(OutputQueue, AStoppedTerminalShowsTheViewsEndWhole) {
    UserTerminal terminal;
    terminal.StopOutput();
    COutputQueue output(terminal.Slave(), terminal.Slave());
    CProgressView view(output, CProgressView::Mode::Terminal);
    WithoutWaiting(terminal, [&view] {
        view.ShowText("Cihaz bekleniyor");
        view.Start(100000, 0);
        for (int i = 1; i <= 50; ++i)
            view.Update(i * 1000, i * 0.25);
        view.ShowText("YÜKLEME İŞLEMİ BAŞLADI..");
        for (int i = 51; i <= 80; ++i)
            view.Update(i * 1000, i * 0.25);
        view.Finish(false, 21);
    });
    const std::string live = FormatProgressLine(50000, 100000, 12.5, 80);
    terminal.ResumeOutput();
    ASSERT_TRUE(output.Flush());
    EXPECT_EQ(terminal.Read(200), std::string("Cihaz bekleniyor\n") + "\r" + kClear +
                                      "YÜKLEME İŞLEMİ BAŞLADI..\n\r" + live + kClear +
                                      Live(80000, 100000, 21) + "\n");
}

} // namespace
