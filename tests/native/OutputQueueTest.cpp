// The queue that writes qpkload's output to a real terminal, also one whose
// output is stopped (Ctrl-S): nothing waits for it and nothing is lost.
#include "qpkload/OutputQueue.h"
#include "qpkload/ProgressView.h"

#include "LiveLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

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
        view.Finish(false, 80000, 21);
    });
    const std::string live = FormatProgressLine(50000, 100000, 12.5, 80);
    terminal.ResumeOutput();
    ASSERT_TRUE(output.Flush());
    EXPECT_EQ(terminal.Read(200), std::string("Cihaz bekleniyor\n") + "\r" + kClear +
                                      "YÜKLEME İŞLEMİ BAŞLADI..\n\r" + live + kClear +
                                      Live(80000, 100000, 21) + "\n");
}

} // namespace
