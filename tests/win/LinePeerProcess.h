// Starts the native line peer (tests/winebed) on the pty behind COM1 or COM2
// of the test prefix and reads its reports. Wine starts a native program from
// CreateProcess but gives no handle to wait on, so the peer reports through a
// status file, which it replaces whole.
#pragma once

#include <string>

class LinePeerProcess {
public:
    LinePeerProcess() = default;
    ~LinePeerProcess(); // removes the status file, which tells the peer to go
    LinePeerProcess(const LinePeerProcess&) = delete;
    LinePeerProcess& operator=(const LinePeerProcess&) = delete;

    // Starts "line_peer --link <COMn link> --status <file> <args>" and waits
    // until it reports that the port is there.
    bool Start(int comNumber, const std::string& args);
    // The peer's report once it begins with "done" or "error", else "".
    std::string WaitReport(int timeoutMs);

private:
    std::string m_statusPath; // as Windows names it
};
