// qpkload's system side on Windows (qpkload/Platform.h).
#include "qpkload/Platform.h"

#include "base/win32/WinText.h"
#include "qpkload/OutputQueue.h"

namespace {

// The console's handler runs on a thread of its own: it reaches the main
// loop through events made once for the process and never closed, so that
// a handler still running after the loop has gone finds them.
struct ConsoleEvents {
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr); // each Ctrl-C once
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE linesFree = CreateEventW(nullptr, TRUE, FALSE, nullptr); // every line let go
};
ConsoleEvents& Events() {
    static ConsoleEvents events;
    return events;
}

// Windows ends the process once the handler of a closing console (or of a
// shutdown) returns, and at the latest after 5 s: it waits until the lines
// are let go and their settings put back.
constexpr DWORD kClosingGraceMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(Events().stop);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        SetEvent(Events().stop);
        WaitForSingleObject(Events().linesFree, kClosingGraceMs);
        return TRUE;
    default:
        return FALSE; // a logoff: perhaps another user's
    }
}

} // namespace

// The C runtime of a console program gives every standard stream its number
// whether or not the handle behind it is there: none is taken by another.
void OpenClosedStandardStreams() {}

// A process has no soft limit of handles, and each line's threads are
// started with their own small reservation (base/win32/Thread.cpp).
void PrepareForManyLines() {}

bool OutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

int TerminalRows() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
        info.srWindow.Bottom > info.srWindow.Top)
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    return 0;
}

// No resize comes: the width is taken when the run starts.
struct CMainWait::State {
    bool handling = false;
};

CMainWait::CMainWait() : m_state(std::make_unique<State>()) {}

CMainWait::~CMainWait() {
    SetEvent(Events().linesFree);
    if (m_state->handling)
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool CMainWait::Setup(std::string& error) {
    const ConsoleEvents& events = Events();
    if (!events.stop || !events.wake || !events.linesFree) {
        error = "cannot set up: " + SystemMessage(GetLastError());
        return false;
    }
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        error = "cannot take Ctrl-C: " + SystemMessage(GetLastError());
        return false;
    }
    m_state->handling = true;
    return true;
}

unsigned CMainWait::Wait(int timeoutMs) {
    const HANDLE events[] = {Events().stop, Events().wake};
    const DWORD woken = WaitForMultipleObjects(
        2, events, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return (woken == WAIT_OBJECT_0 ? kStop : kNothing) | TakeAsked();
}

void CMainWait::Wake() {
    SetEvent(Events().wake);
}

void CMainWait::FlushOutput(COutputQueue& output) {
    // The lines are let go by now: a closing console need not wait longer.
    SetEvent(Events().linesFree);
    // The output may wait for a console that takes none (a selection in it)
    // until it does, or until Ctrl-C gives up on it.
    output.Flush(Events().stop);
}
