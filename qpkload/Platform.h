// What qpkload needs of the system it runs on besides a station's own
// (station/OpenImage.h, station/Ports.h): the standard streams, the limits
// of many lines, the main loop's sleep with the user's stop, the terminal.
// qpkload/posix implements it for Linux, qpkload/win32 for Windows; the rest
// of qpkload is portable and includes no system header.
#pragma once

#include "station/Waker.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// Before anything else is opened: a standard stream (stdin, stdout, stderr)
// that is closed is opened on the null device, so that no descriptor of the
// run's own (the firmware file, a serial line) takes its number and gets
// what is printed.
void OpenClosedStandardStreams();

// Before any line is opened, so that a station runs as many lines as the
// system lets one program: the soft limit of open descriptors raised to the
// hard one (on Linux each line takes three, and the usual soft limit of 1,024
// stops at about 338 lines), and every thread started later given a stack of
// kLineThreadStackBytes (base/ThreadStart.h; Windows gives each line's thread
// its own). Where the system refuses, the lines past its limit say so as they
// fail to open.
void PrepareForManyLines();

// stdout is a terminal (live lines), and its width in columns and its height
// in rows (0: not known).
bool OutputIsTerminal();
int TerminalColumns();
int TerminalRows();

// Where the main loop sleeps: until another thread wakes it, the user asks to
// stop (Ctrl-C; on Linux every signal that would end the process), the
// terminal is resized, or a time-out runs out. No thread polls.
class CMainWait : public IWaker {
public:
    CMainWait();
    ~CMainWait();
    CMainWait(const CMainWait&) = delete;
    CMainWait& operator=(const CMainWait&) = delete;

    // Before any thread is started: every thread started later leaves the
    // stop to this one. False with a reason when it cannot.
    bool Setup(std::string& error);
    enum Woken : unsigned { kNothing = 0, kStop = 1, kResize = 2, kPage = 4 };
    // What came (Woken bits); a wake alone gives kNothing. timeoutMs < 0: none.
    unsigned Wait(int timeoutMs);
    // From any thread.
    void Wake() override;
    // From any thread: wakes the loop, whose Wait then gives bits (kPage:
    // the page has commands for it).
    void WakeFor(unsigned bits) {
        m_asked.fetch_or(bits);
        Wake();
    }
    // Writes out what the queue holds, unless the user asks to stop again
    // while a terminal takes no output (Ctrl-S): then what is left is left.
    void FlushOutput(class COutputQueue& output);

    struct State;

private:
    // Woken bits asked for by WakeFor and not yet given by Wait.
    unsigned TakeAsked() { return m_asked.exchange(0); }
    std::unique_ptr<State> m_state;
    std::atomic<unsigned> m_asked{0};
};
