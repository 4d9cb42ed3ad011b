// Stand-in for the main dialog as the transfer thread sees it: the shared
// members, and the screen operations recorded in the order they came.
// FinishLoad ends the transfer as the dialog's does: bar to 0, success text
// when completed, watchdog off, path emptied, m_bLoading cleared, link closed
// and its queue emptied.
#pragma once

#include "protocol/FirmwareFile.h"
#include "protocol/LoadOutcome.h"
#include "protocol/Texts.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ShownStatus {
    std::string text;
    int duration;
    bool operator==(const ShownStatus& o) const { return text == o.text && duration == o.duration; }
};

template <class Link> class FakeLoaderHost {
public:
    std::atomic<std::int32_t> m_bLoading{1};
    std::atomic<std::int32_t> m_nWatchdog{-1};
    std::atomic<std::int64_t> m_nFileSize{0};
    std::int32_t m_bAutoMode = 0;
    Link* m_pLink = nullptr;

    FakeLoaderHost(Link* link, std::string path, std::int64_t fileSize)
        : m_nFileSize(fileSize), m_pLink(link), m_strFilePath(std::move(path)) {}

    bool OpenFirmware(CFirmwareFile& file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return file.Open(m_strFilePath.c_str());
    }
    void BlockServed(std::int32_t offset, std::int32_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_served.push_back({offset, n});
    }
    void SetMessage(const char* text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strMessage = text;
    }
    void ShowStatus(int duration) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({m_strMessage, duration});
    }
    void SetProgress(int percent) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(percent);
    }
    void FinishLoad(LoadOutcome outcome) {
        SetProgress(0);
        if (outcome == LoadOutcome::Completed)
            SetMessage(TextOf(TextId::TransferSucceeded));
        m_nWatchdog.store(-1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strFilePath.clear();
            m_finishes.push_back(outcome);
        }
        m_bLoading.store(0, std::memory_order_release);
        m_pLink->Close();
        m_pLink->m_QueueRead.Clear();
    }
    void EndProgram() { ++m_nEndProgramCalls; }

    // The silence watchdog's end of a transfer, from another thread: the
    // text, then the stop, then the line closed (which wakes the reader).
    void StopBySilence() {
        SetMessage(TextOf(TextId::ExternalError));
        ShowStatus(3);
        m_bLoading.store(0, std::memory_order_release);
        m_pLink->Close();
    }

    std::vector<ShownStatus> Shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::vector<int> Progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    std::vector<LoadOutcome> Finishes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishes;
    }
    std::string LastShownText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.empty() ? std::string() : m_shown.back().text;
    }
    int EndProgramCalls() const { return m_nEndProgramCalls.load(); }
    std::vector<std::pair<std::int32_t, std::int32_t>> Served() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_served;
    }

private:
    std::mutex m_mutex;
    std::string m_strFilePath;
    std::string m_strMessage;
    std::vector<ShownStatus> m_shown;
    std::vector<int> m_progress;
    std::vector<LoadOutcome> m_finishes;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_served; // offset, length
    std::atomic<int> m_nEndProgramCalls{0};
};
