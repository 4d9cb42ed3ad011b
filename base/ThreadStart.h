// The threads of a line (its transfer, its reader or watcher): started
// without losing why one could not start, on a small stack. A station runs
// two a line, and the systems' default stacks take address space a 32-bit
// process has too little of for hundreds of lines (the program's reserve on
// Windows, a thread; 8 MiB on Linux). The code on these threads calls no
// deeper than a few frames of a few hundred bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <thread>
#endif

// The address space a line's thread reserves for its stack. On Windows each
// thread is started with it; on Linux a program that runs many lines makes it
// the default of every thread it starts (qpkload's PrepareForManyLines).
constexpr std::size_t kLineThreadStackBytes = 256 * 1024;

// How a thread's start went: true when it runs; otherwise the system's reason.
struct ThreadStart {
    std::error_code error;
    explicit operator bool() const { return !error; }
};

class CThread {
public:
    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Must not be running.
    ThreadStart Start(std::function<void()> run);
    bool Joinable() const;
    void Join();

private:
#ifdef _WIN32
    void* m_handle = nullptr; // the thread's HANDLE
#else
    std::thread m_thread;
#endif
};

// Starts thread on f(args...).
template <class F, class... Args> ThreadStart StartThread(CThread& thread, F&& f, Args&&... args) {
    return thread.Start(std::bind(std::forward<F>(f), std::forward<Args>(args)...));
}
