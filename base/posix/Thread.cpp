// A line's thread on Linux: a std::thread, whose stack is the process's
// default (pthread_setattr_default_np); the constructor throws
// std::system_error (EAGAIN when the system has no room for another thread),
// and the caller reports its code, not a stale errno.
#include "base/ThreadStart.h"

ThreadStart CThread::Start(std::function<void()> run) {
    try {
        m_thread = std::thread(std::move(run));
    } catch (const std::system_error& e) {
        return {e.code()};
    }
    return {};
}

bool CThread::Joinable() const {
    return m_thread.joinable();
}

void CThread::Join() {
    if (m_thread.joinable())
        m_thread.join();
}
