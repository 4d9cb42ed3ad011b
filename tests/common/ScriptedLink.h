// In-memory link for the transfer core: every wait for input delivers the
// next scripted chunk into the receive queue, as the watcher would; once the
// script is used up, a wait runs the given action (for example a stop).
// Everything the line took is kept, write by write.
#pragma once

#include "WireFrames.h"
#include "serial/Link.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class ScriptedLink : public ILink {
public:
    CByteQueue m_QueueRead;

    void Deliver(const Bytes& chunk) {
        StoreWholeChunk(m_QueueRead, chunk.data(), static_cast<std::int32_t>(chunk.size()));
    }
    void Script(std::deque<Bytes> chunks) { m_script = std::move(chunks); }
    void OnScriptEnd(std::function<void()> action) { m_onScriptEnd = std::move(action); }
    // Each write takes at most the next of these counts of bytes and the rest
    // never reaches the line, as on a handshake line held until the write's
    // time-out ran out; once they are used up, every write takes all.
    void TakeOnly(std::deque<std::uint32_t> takes) { m_takes = std::move(takes); }

    std::int32_t Write(const void* data, std::uint32_t n) override {
        if (!m_takes.empty()) {
            n = std::min(n, m_takes.front());
            m_takes.pop_front();
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        m_writes.emplace_back(bytes, bytes + n);
        return static_cast<std::int32_t>(n);
    }
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    void WaitForInput() override {
        if (!m_script.empty()) {
            Deliver(m_script.front());
            m_script.pop_front();
        } else if (m_onScriptEnd) {
            m_onScriptEnd();
        }
        ++m_nWaits;
    }
    // Its waits never sleep: the next one comes anyway.
    void Wake() override {}
    void Close() override { ++m_nCloses; }

    const std::vector<Bytes>& Writes() const { return m_writes; }
    Bytes Written() const {
        Bytes all;
        for (const Bytes& w : m_writes)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    int Waits() const { return m_nWaits; }
    int Closes() const { return m_nCloses; }

private:
    std::deque<Bytes> m_script;
    std::function<void()> m_onScriptEnd;
    std::deque<std::uint32_t> m_takes;
    std::vector<Bytes> m_writes;
    int m_nWaits = 0;
    int m_nCloses = 0;
};
