// The receiver simulator, started natively on the pty behind COM1 of the
// test prefix. Wine gives no handle for a native process, so its standard
// output (its summary) comes back through a file.
#pragma once

#include <string>

class SimulatorProcess {
public:
    // Starts "receiver_sim --link <COM1 link> <options>" and waits until its
    // link is in place.
    bool Start(const std::string& options);
    // The summary line ("receiver_sim: result=..."), or "(no summary)".
    std::string WaitSummary(int timeoutMs) const;

private:
    std::string m_summaryPath; // as Windows names it
};
