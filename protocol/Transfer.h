// One load of a firmware file into a receiver, from its start to its end.
//
// Who owns what:
// - The front end (the window, qpkload, a station of many) opens the line and
//   hands it over (ILink) for the load; it opens the file its own way and
//   hands over an opener, which the transfer thread calls first; it drives
//   the watchdog from a timer of its own, every kWatchdogPeriodMs.
// - The transfer owns the load's state: the file from its opening to the end
//   of the thread, the loading flag, the watchdog count, the outcome, and the
//   transfer thread. One CTransfer serves one line; a station makes one each.
// - Nothing below it knows a frame: the transfer frames the bytes
//   (SendFrame, ReadFrame) and the line only carries them.
//
// How a load ends. The first end wins, in End: it records the outcome, clears
// the loading flag, disarms the watchdog, sets the bar to 0, reports
// OnFinished and closes the line (which wakes a reader waiting without a
// time-out and cancels a write the line holds); a later end finds the load
// over and does nothing. The ends:
// - the receiver reports completion (after its start was acknowledged in this
//   load), or the file cannot serve a request (past its end, a read failed)
//   or cannot be opened: End on the transfer thread;
// - the watchdog: the fourth tick without a request (4.8 to 6.4 s of silence
//   at 1.6 s a tick) once the receiver has started: End from TickWatchdog, on
//   the front end's timer thread;
// - the user or a signal (Stopped), a line that went away (PortFailed): End
//   called by the front end, on its own thread.
// The transfer thread then sees the flag cleared, shows the end's text for
// the short while, sets the bar to 0, closes the line once more (waiting for
// a Close under way elsewhere), empties the receive queue (it is its only
// consumer, and out of it now), forgets the file size and reports its end.
//
// The opening frame goes out once. One that did not go out whole (its write
// timed out on a held handshake line) was not sent: each watchdog tick wakes
// the transfer thread to write it again, until it has gone out whole or the
// receiver has started.
//
// Events and their threads (ITransferEvents): OnReceiverStarted, OnStatus,
// OnProgress, OnBlockServed and OnThreadEnd come on the transfer thread;
// OnFinished, and
// the bar's 0 just before it, on the thread whose End won; the watchdog's
// text (OnStatus) on the tick's thread. A front end that shows them elsewhere
// carries them over before it returns: the thread waits for it.
#pragma once

#include "FirmwareFile.h"
#include "LoadOutcome.h"
#include "LoaderFrame.h"
#include "Texts.h"
#include "base/ThreadStart.h"
#include "serial/Link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The front ends' watchdog timer.
constexpr unsigned kWatchdogPeriodMs = 1600;
// Durations of a status text: until the next one, or for the short while.
constexpr int kStatusLasting = -1;
constexpr int kStatusShortWhile = 3;

class ITransferEvents {
public:
    virtual ~ITransferEvents() = default;
    // The receiver has started: its first CMD_START or CMD_BLOCK_REQUEST of
    // the load. Once a load at most, before the started text.
    virtual void OnReceiverStarted() = 0;
    // A text for the status line, for a duration above. No text: the load was
    // stopped and has none of its own; the line shows what it holds again.
    virtual void OnStatus(std::optional<TextId> text, int duration) = 0;
    // The bar: the share of the file before the block just served, 100 at
    // completion, 0 at the end.
    virtual void OnProgress(int percent) = 0;
    // A block went out: length bytes from offset.
    virtual void OnBlockServed(std::int32_t offset, std::int32_t length) = 0;
    // The load has ended, this way; once for every load.
    virtual void OnFinished(LoadOutcome outcome) = 0;
    // The transfer thread's last word: its load has ended this way.
    virtual void OnThreadEnd(LoadOutcome outcome) = 0;
};

// Opens the file for a load, on the transfer thread; null when it cannot.
using FirmwareOpener = std::function<std::unique_ptr<IFirmwareFile>()>;

class CTransfer {
public:
    explicit CTransfer(ITransferEvents& events) : m_events(events) {}
    // A load still on is ended as stopped; the thread is waited for.
    ~CTransfer();
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // Starts a load on an open line: the thread opens the file, sends the
    // opening frame once (see above) and answers the receiver until the load
    // ends. The previous load's thread must have reported its end. False, with the
    // system's reason, when no thread could be started (the load is not on
    // then).
    ThreadStart Start(ILink& link, FirmwareOpener openFirmware);
    // Ends the load this way; false when it had ended already.
    bool End(LoadOutcome outcome);
    // One tick of the front end's watchdog timer; true when it ended the load.
    // Also the time to write an opening frame again that did not go out.
    bool TickWatchdog();
    // Waits for the transfer thread to end. Not for a thread that has to
    // carry the thread's events over itself: it would wait for itself.
    void Join();
    LoadOutcome Outcome() const { return m_eOutcome.load(std::memory_order_acquire); }
    // The front end has shown a text of its own over the load's started
    // text: the load shows it again at the receiver's next CMD_START or
    // CMD_BLOCK_REQUEST.
    void StatusLineReplaced() { m_bStartedTextShown.store(false, std::memory_order_release); }

    // Read by the front ends; set by the transfer (the file size by the front
    // end, as the file is chosen or opened).
    // The load is on: the thread answers the receiver while it is set.
    std::atomic<std::int32_t> m_bLoading{0};
    // Watchdog ticks since the last CMD_START or CMD_BLOCK_REQUEST; -1 disarmed.
    std::atomic<std::int32_t> m_nWatchdog{0};
    // The size requests are checked against, as the file system gave it
    // (past 4 GiB too); 0 once the thread has ended.
    std::atomic<std::int64_t> m_nFileSize{0};

private:
    void LoadThreadProc();
    void AnswerReceiver(IFirmwareFile& file);
    void ServeBlockRequest(IFirmwareFile& file, const LoaderFrame& in, LoaderFrame& out);
    // A CMD_START or CMD_BLOCK_REQUEST: the receiver is alive. heard: it has
    // been before in this load.
    void HearReceiver(bool& heard);
    void SendOpeningFrame();

    ITransferEvents& m_events;
    ILink* m_pLink = nullptr;
    FirmwareOpener m_openFirmware;
    std::mutex m_endLock; // the first end wins
    std::atomic<LoadOutcome> m_eOutcome{LoadOutcome::Stopped};
    // The status line shows the started text, as far as the load knows: set
    // as the load shows it, cleared by a text of the front end's own.
    std::atomic<bool> m_bStartedTextShown{false};
    // The opening frame has not gone out whole, and the receiver has not
    // started: set and cleared by the transfer thread. A tick meanwhile asks
    // the thread to write it again.
    std::atomic<bool> m_bOpeningOwed{false};
    std::atomic<bool> m_bOpeningAgain{false};
    CThread m_thread;
};
