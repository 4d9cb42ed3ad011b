// Starting a std::thread without losing why it could not start: the
// constructor throws std::system_error (EAGAIN when the system has no room
// for another thread), and the caller reports its code, not a stale errno.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

// How a thread's start went: true when it runs; otherwise the system's reason.
struct ThreadStart {
    std::error_code error;
    explicit operator bool() const { return !error; }
};

// Starts thread on f(args...); thread must not be running.
template <class F, class... Args>
ThreadStart StartThread(std::thread& thread, F&& f, Args&&... args) {
    try {
        thread = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        return {e.code()};
    }
    return {};
}
