// qpkload's run: the transfer core's host for a terminal or a script. The
// transfer thread runs the same LoadThreadProc as the window; the main
// thread plays the window's part: it starts the load, keeps the silence
// watchdog, shows the texts and the progress, and ends the load on Ctrl-C,
// any other signal that would end the process (StopSignals.h) or a device
// that went away. It never waits for its own output: that is the output
// queue's thread's (OutputQueue.h).
#pragma once

#include "Options.h"
#include "OutputQueue.h"
#include "ProgressView.h"
#include "SerialDevice.h"
#include "ServedBytes.h"
#include "protocol/FirmwareFile.h"
#include "protocol/LoadOutcome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CTerminalLoader {
public:
    // What the transfer core reaches (protocol/LoadThread.h).
    std::atomic<std::int32_t> m_bLoading{0};
    std::atomic<std::int32_t> m_nWatchdog{-1};
    std::atomic<std::int64_t> m_nFileSize{0};
    std::int32_t m_bAutoMode = 1; // the thread ends the run with the load
    CSerialDevice* m_pLink = nullptr;

    explicit CTerminalLoader(const QpkloadOptions& options);
    ~CTerminalLoader();
    CTerminalLoader(const CTerminalLoader&) = delete;
    CTerminalLoader& operator=(const CTerminalLoader&) = delete;

    // The whole load, then what is left of the output, written once the
    // device is restored; the exit status (LoadOutcome's).
    int Run();

    // Transfer thread side.
    // The descriptor the size was taken from, opened once (FirmwareOpen.h).
    bool OpenFirmware(CFirmwareFile& file);
    void BlockServed(std::int32_t offset, std::int32_t n) { m_served.Add(offset, n); }
    void SetMessage(const char* text) { m_pMessage.store(text, std::memory_order_release); }
    void ShowStatus(int duration);
    // The bar counts the distinct bytes served (CServedBytes), not the offset
    // of the last block asked for, which jumps about in random order.
    void SetProgress(int) {}
    void FinishLoad(LoadOutcome outcome);
    void EndProgram();

private:
    int Load();
    bool OpenFile();
    bool OpenDevice();
    void WaitForTheLoad();
    void TakeSignal();
    void TickWatchdog();
    void ShowQueuedTexts(double now);
    void PrintError(const std::string& line);
    bool End(LoadOutcome outcome, const char* text);
    void Wake();
    double Now() const; // seconds since the loader was made
    static const char* Reason(LoadOutcome outcome);

    const QpkloadOptions m_options;
    COutputQueue m_output; // before the view, which writes into it
    CProgressView m_view;
    CSerialDevice m_device;
    CServedBytes m_served;
    std::atomic<int> m_nFileFd{-1}; // until the transfer takes it
    std::atomic<const char*> m_pMessage{nullptr};
    const char* m_pLastQueued = nullptr; // transfer thread only
    std::mutex m_textLock;
    std::vector<const char*> m_texts; // shown by the main thread, in order
    std::mutex m_endLock;
    bool m_bActive = false;
    LoadOutcome m_eOutcome = LoadOutcome::Stopped;
    std::string m_strFailure; // an English line for stderr, beside the outcome's reason
    std::atomic<bool> m_bThreadDone{false};
    std::atomic<bool> m_bDeviceGone{false};
    bool m_bStarted = false;
    int m_nSignalFd = -1;
    int m_nWakeFd = -1;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
