/*
 * Spawns the simulator with its stdout on a pipe and follows it line by line. Start must come
 * first: it takes the pty path from the first line. Wait then drains the remaining output, keeps
 * the summary line and reaps the child, after which Figure can look up numbers in that summary.
 * Text read past a line's end stays in m_pending for the next ReadLine.
 */
#include "SimProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SimProcess::~SimProcess() {
    // Wait resets m_pid once the child is reaped, so a recycled pid is not killed here.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0)
        ::close(m_stdout);
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy made by dup2 on its stdout stays
    // open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed as well, or reads would never see end of file when the
    // child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_stdout = out[0];
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    std::string line;
    if (!ReadLine(line, 5000) || line.rfind("SLAVE ", 0) != 0)
        return false;
    m_slavePath = line.substr(6);
    return true;
}

bool SimProcess::ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered are returned even when the time is up.
        const auto nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{m_stdout, POLLIN, 0};
        // A negative timeout would make poll wait forever, so a passed deadline is caught first.
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[512];
        const ssize_t n = ::read(m_stdout, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Gives -1 too when the child was ended by a signal. Reading to the end keeps the child from
// blocking on a full pipe.
int SimProcess::Wait(int timeoutMs) {
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (ReadLine(line, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now())
                                               .count()))) {
        if (line.rfind("receiver_sim:", 0) == 0)
            m_summary = line;
    }
    // Its output ends as it exits; the exit itself follows a moment later.
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        ::usleep(1000);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SimProcess::Figure(const std::string& key) const {
    // The space and "=" force a whole-key match: "median_us" does not find "
    // latency_median_us=850". The value starts two characters past the key's length.
    const auto at = m_summary.find(" " + key + "=");
    if (at == std::string::npos)
        return -1;
    return std::stod(m_summary.substr(at + key.size() + 2));
}

bool WriteRandomImage(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // The same seed gives the same bytes, each the low 8 bits of one draw.
    for (char& b : bytes)
        b = static_cast<char>(random());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}
