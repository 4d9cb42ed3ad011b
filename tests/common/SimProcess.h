// Runs the receiver simulator as a child process: starts it, reads the pty
// path it announces, and later collects its exit status and summary line.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator with these arguments; false if it did not announce its port.
    bool Start(const std::vector<std::string>& args);
    const std::string& SlavePath() const { return m_slavePath; }

    // Waits for the exit (killing it after timeoutMs); the exit code, or -1.
    int Wait(int timeoutMs);
    const std::string& Summary() const { return m_summary; }

    // A figure from the summary ("latency_median_us" and so on), or -1.
    double Figure(const std::string& key) const;

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
    std::string m_slavePath;
    std::string m_summary;

    bool ReadLine(std::string& line, int timeoutMs);
};

// Writes size pseudo-random bytes (from seed) to path.
bool WriteRandomImage(const std::string& path, std::size_t size, unsigned seed);
