// Wakes the transfer thread when the watcher has stored bytes, and tells every
// wait that the line is closed.
//
// A Notify latches like an auto-reset event: one that comes before the Wait
// is not lost, so the reader can test the queue, find it empty and then wait
// without a race. Closing is a state, not a wake-up: from Close to the next
// Reopen every wait returns at once, however many come, so a reader that has
// used one wake-up inside a frame still finds the line closed at its next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CInputSignal {
public:
    void Notify() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bSignalled = true;
        }
        m_cv.notify_one();
    }

    // Every wait returns at once until Reopen.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosed = true;
        }
        m_cv.notify_all();
    }

    // A new line: a wake-up meant for the one before is forgotten.
    void Reopen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = false;
        m_bSignalled = false;
    }

    // Sleeps until signalled or closed, however long that takes: the reader's
    // only wake-ups are bytes stored, the line gone and the line closed.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bSignalled || m_bClosed; });
        m_bSignalled = false;
    }

    // Returns true when signalled or closed, false when the time ran out.
    bool Wait(unsigned timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool woken = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return m_bSignalled || m_bClosed; });
        m_bSignalled = false;
        return woken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
    bool m_bClosed = false;
};
