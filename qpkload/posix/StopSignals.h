// The signals that end a load the way Ctrl-C does: every signal whose default
// action ends the process and that can be caught, so that none of them leaves
// the device raw and exclusive. They are blocked in every thread and read from
// a signalfd by the main loop.
// Left out: SIGKILL and SIGSTOP (cannot be caught); SIGPIPE (ignored: a
// closed pipe on stdout must not end a load); the faults SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS and SIGABRT, which a thread raises on itself
// and cannot wait for; the job-control and the ignored-by-default ones.
#pragma once

#include <signal.h>

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGIO (SIGPOLL), SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT and the
// real-time signals SIGRTMIN..SIGRTMAX.
sigset_t StopSignals();
