// The signals that end a load as Ctrl-C does: every one that would end the
// process and can be caught, and none of those that cannot wait or must not
// end it.
#include "qpkload/posix/StopSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> Members(const sigset_t& set) {
    std::vector<int> members;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (sigismember(&set, signal) == 1)
            members.push_back(signal);
    }
    return members;
}

// What signal(7) gives "Term" or "Core" as the default action, catchable.
std::set<int> EndingSignals() {
    std::set<int> ending = {SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                            SIGVTALRM, SIGPROF, SIGIO,  SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ending.insert(signal);
    return ending;
}

TEST(StopSignals, EveryCatchableSignalThatEndsAProcess) {
    const std::set<int> ending = EndingSignals();
    // Cannot be caught; ignored on purpose; raised by a thread on itself;
    // stop, continue or are ignored by default.
    const std::set<int> others = {SIGKILL, SIGSTOP, SIGPIPE, SIGSEGV, SIGBUS,  SIGFPE,
                                  SIGILL,  SIGTRAP, SIGSYS,  SIGABRT, SIGCHLD, SIGCONT,
                                  SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
    // Every standard signal is named above, once (32 and 33 are the C library's).
    for (int signal = 1; signal < 32; ++signal) {
        EXPECT_EQ(ending.count(signal) + others.count(signal), 1u) << strsignal(signal);
    }
    const std::vector<int> members = Members(StopSignals());
    EXPECT_EQ(members, std::vector<int>(ending.begin(), ending.end()));
}

// Each of them, sent to a process that blocks the set and reads a signalfd,
// comes to the read and does not end the process (with the device raw).
TEST(StopSignals, EachComesToTheSignalfd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const sigset_t set = StopSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
        if (fd < 0)
            ::_exit(1);
        for (int signal : EndingSignals()) {
            signalfd_siginfo info{};
            if (::kill(::getpid(), signal) != 0 ||
                ::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info) ||
                static_cast<int>(info.ssi_signo) != signal)
                ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
