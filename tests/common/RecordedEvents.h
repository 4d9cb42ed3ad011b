// A transfer's events as a front end would get them, recorded in the order
// they came: the receiver's starts, the status texts as the line would show
// them (a status without a text shows again what it holds), the bar, the
// blocks served, the ends.
#pragma once

#include "protocol/Transfer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ShownStatus {
    std::string text;
    int duration;
    bool operator==(const ShownStatus& o) const { return text == o.text && duration == o.duration; }
};

class RecordedEvents : public ITransferEvents {
public:
    void OnReceiverStarted() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_starts.push_back(m_shown.size());
    }
    void OnStatus(std::optional<TextId> text, int duration) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (text)
            m_strMessage = TextOf(*text);
        m_shown.push_back({m_strMessage, duration});
    }
    void OnProgress(int percent) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(percent);
    }
    void OnBlockServed(std::int32_t offset, std::int32_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_served.push_back({offset, length});
    }
    void OnFinished(LoadOutcome outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishes.push_back(outcome);
    }
    void OnThreadEnd(LoadOutcome) override { ++m_nThreadEnds; }

    // For each start of the receiver, how many statuses had been shown before it.
    std::vector<std::size_t> ReceiverStarts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }
    std::vector<ShownStatus> Shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::string LastShownText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.empty() ? std::string() : m_shown.back().text;
    }
    std::vector<int> Progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    std::vector<LoadOutcome> Finishes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishes;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> Served() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_served;
    }
    int ThreadEnds() const { return m_nThreadEnds.load(); }

private:
    std::mutex m_mutex;
    std::string m_strMessage;
    std::vector<std::size_t> m_starts;
    std::vector<ShownStatus> m_shown;
    std::vector<int> m_progress;
    std::vector<LoadOutcome> m_finishes;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_served; // offset, length
    std::atomic<int> m_nThreadEnds{0};
};
