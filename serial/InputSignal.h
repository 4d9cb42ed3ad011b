// Wakes the transfer thread when the watcher has stored bytes, the line was
// closed or the load was ended. It latches like an auto-reset event: a Notify that comes before the
// Wait is not lost, so the reader can test the queue, find it empty and then
// wait without a race.
#pragma once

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

    // Sleeps until signalled, however long that takes: the reader's only
    // wake-ups are bytes stored, the line closed and the load ended.
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bSignalled; });
        m_bSignalled = false;
    }

    // Returns true when signalled, false when the time ran out.
    bool Wait(unsigned timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool signalled = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [this] { return m_bSignalled; });
        m_bSignalled = false;
        return signalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};
