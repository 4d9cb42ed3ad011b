// qpkload's run: the transfer (protocol/Transfer.h) hosted for a terminal or
// a script. What is qpkload's own: the options, the signals, the progress
// view and its output queue, and the exit status. The main thread opens the
// file and the device, starts the load, drives the watchdog's timer, shows
// the texts and the progress, and ends the load on Ctrl-C, any other signal
// that would end the process (StopSignals.h) or a device that went away. It
// never waits for its own output: that is the output queue's thread's
// (OutputQueue.h).
#pragma once

#include "Options.h"
#include "OutputQueue.h"
#include "ProgressView.h"
#include "ServedBytes.h"
#include "protocol/Transfer.h"
#include "serial/posix/SerialDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTerminalLoader : private ITransferEvents {
public:
    explicit CTerminalLoader(const QpkloadOptions& options);
    ~CTerminalLoader() override;
    CTerminalLoader(const CTerminalLoader&) = delete;
    CTerminalLoader& operator=(const CTerminalLoader&) = delete;

    // The whole load, then what is left of the output, written once the
    // device is restored; the exit status (LoadOutcome's).
    int Run();

private:
    // The transfer's events; texts are shown by the main thread, in order.
    void OnStatus(std::optional<TextId> text, int duration) override;
    // The bar counts the distinct bytes served (CServedBytes), not the offset
    // of the last block asked for, which jumps about in random order.
    void OnProgress(int) override {}
    void OnBlockServed(std::int32_t offset, std::int32_t length) override {
        m_served.Add(offset, length);
    }
    void OnFinished(LoadOutcome) override { Wake(); }
    void OnThreadEnd(LoadOutcome) override;

    int Load();
    bool OpenFile();
    bool OpenDevice();
    void WaitForTheLoad();
    void TakeSignal();
    void ShowQueuedTexts(double now);
    void PrintError(const std::string& line);
    void Wake();
    double Now() const; // seconds since the loader was made
    static const char* Reason(LoadOutcome outcome);

    const QpkloadOptions m_options;
    COutputQueue m_output; // before the view, which writes into it
    CProgressView m_view;
    CSerialDevice m_device;
    CServedBytes m_served;
    std::unique_ptr<IFirmwareFile> m_file; // until the transfer takes it
    std::mutex m_textLock;
    std::vector<TextId> m_texts; // shown by the main thread, in order
    TextId m_eLastQueued = TextId::WaitingForDevice;
    std::string m_strFailure; // an English line for stderr, beside the outcome's reason
    std::atomic<bool> m_bThreadDone{false};
    std::atomic<bool> m_bDeviceGone{false};
    bool m_bStarted = false;
    CFd m_signalFd;
    CFd m_wakeFd;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    CTransfer m_transfer{*this}; // last: it goes first, its thread ended
};
