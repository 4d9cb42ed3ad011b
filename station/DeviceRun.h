// One device of a station: its line, and the transfer (protocol/Transfer.h)
// that loads one receiver on it at a time. The main thread opens the line,
// starts a load, ticks the watchdog and takes what happened (Take); the
// transfer thread's events only queue it and wake the main thread.
// The waker may be qpkload's main loop or a window's message queue.
// A load ends as the transfer decides; then the main thread finishes it
// (Finish: the thread waited for, the line restored and let go), and may
// begin the next one on the same device (a station's next unit).
#pragma once

#include "ImageSnapshot.h"
#include "ServedBytes.h"
#include "Waker.h"
#include "protocol/Transfer.h"
#include "serial/SerialLine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How Begin went: problem is empty when the line is open and the load on.
// absent: the device is not there (no such file or device: an adapter not
// plugged in yet, or pulled), as against one that is there and refused (no
// permission, not a serial line, in use by another program, the user's own
// terminal).
struct LineOpened {
    std::string problem;
    bool absent = false;
    explicit operator bool() const { return problem.empty(); }
};

class CDeviceRun : private ITransferEvents {
public:
    CDeviceRun(std::string name, IWaker& waker);
    ~CDeviceRun() override;
    CDeviceRun(const CDeviceRun&) = delete;
    CDeviceRun& operator=(const CDeviceRun&) = delete;

    const std::string& Name() const { return m_name; }
    // Opens the line and starts a load that serves image; otherwise why the
    // line could not be opened or the load started.
    LineOpened Begin(const OpenedImage& image, unsigned baud);
    bool IsLoading() const { return m_bLoading; }
    // After Begin opened the line: its notice for the user (time-outs the
    // port's driver refused, a slow USB adapter), once a run; empty when
    // there is none or it was given.
    std::string TakeLineNotice();

    // What happened since the last Take, in order.
    struct Happenings {
        bool receiverStarted = false; // before every text: the transfer shows none before it
        std::vector<TextId> texts;
        bool lineGone = false; // the device went away
        bool ended = false;    // the transfer thread has ended: Finish the load
    };
    Happenings Take();

    bool TickWatchdog() { return m_transfer.TickWatchdog(); }
    bool End(LoadOutcome outcome) { return m_transfer.End(outcome); }
    // After Take reported the end: the thread is waited for and the line
    // let go; the outcome of the load.
    LoadOutcome Finish();
    // The distinct bytes of the file the receiver has been given in this load.
    std::int64_t Served() const { return m_served ? m_served->Count() : 0; }
    // The transfer's last percent (the offset of the last block served
    // against the size), 0 when a load begins.
    int Percent() const { return m_nPercent.load(std::memory_order_acquire); }

private:
    void OnReceiverStarted() override;
    void OnStatus(std::optional<TextId> text, int duration) override;
    void OnProgress(int percent) override;
    void OnBlockServed(std::int32_t offset, std::int32_t length) override;
    void OnFinished(LoadOutcome) override { m_waker.Wake(); }
    void OnThreadEnd(LoadOutcome) override;

    const std::string m_name;
    IWaker& m_waker;
    std::unique_ptr<ISerialLine> m_line;
    std::string m_lineNotice;               // main thread: the open line's
    std::unique_ptr<CServedBytes> m_served; // one for each load, as the transfer thread adds to it
    bool m_bLoading = false;                // main thread: between Begin and Finish
    bool m_bLineNoticeGiven = false;        // main thread
    std::mutex m_lock;
    bool m_bReceiverStarted = false;
    std::vector<TextId> m_texts;
    bool m_bGone = false;
    bool m_bEnded = false;
    std::atomic<int> m_nPercent{0};
    CTransfer m_transfer{*this}; // last: it goes first, its thread ended
};
