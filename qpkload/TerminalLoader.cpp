/*
 * Runs one load: the main thread prepares the signal and wake descriptors, opens the file and then
 * the device, and polls until the transfer thread has ended. The transfer's callbacks leave their
 * news in atomics, the served byte count or the locked text queue, and Wake brings the main thread
 * round to show it. A signal or a lost device only asks the transfer to end; the loop still waits
 * for OnThreadEnd. Texts left in the queue are shown after the join, before the outcome is
 * reported.
 */
#include "TerminalLoader.h"

#include "FirmwareOpen.h"
#include "StopSignals.h"
#include "TerminalText.h"
#include "protocol/Texts.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kWatchdogPeriodSec = kWatchdogPeriodMs / 1000.0;

CProgressView::Mode ViewMode(const QpkloadOptions& options) {
    if (options.quiet)
        return CProgressView::Mode::Quiet;
    return ::isatty(STDOUT_FILENO) ? CProgressView::Mode::Terminal : CProgressView::Mode::Log;
}

// Falls back to 80 when stdout is no terminal or reports a width of zero.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

CTerminalLoader::CTerminalLoader(const QpkloadOptions& options)
    : m_options(options), m_output(STDOUT_FILENO, STDERR_FILENO),
      m_view(m_output, ViewMode(options), TerminalColumns()) {}

// The order matters: the load is told to end, its thread is waited for, and only then is the
// device closed, so it is not closed under a thread still using it.
CTerminalLoader::~CTerminalLoader() {
    m_transfer.End(LoadOutcome::Stopped);
    m_transfer.Join();
    m_device.Close();
}

// The steady clock keeps the watchdog and redraw deadlines unaffected when the system time is set.
double CTerminalLoader::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

int CTerminalLoader::Run() {
    const int status = Load();
    // The device is restored by now; the output may wait for a terminal that
    // takes none (Ctrl-S) until it does, or until a signal gives up on it.
    if (m_signalFd.IsValid()) {
        // Calling signalfd on the existing descriptor replaces its mask. SIGWINCH stays blocked
        // but no longer makes the descriptor readable.
        const sigset_t stop = StopSignals();
        ::signalfd(m_signalFd.Get(), &stop, SFD_CLOEXEC | SFD_NONBLOCK); // a resize is no reason
    }
    m_output.Flush(m_signalFd.Get());
    return status;
}

int CTerminalLoader::Load() {
    // Ctrl-C, SIGTERM, a closed terminal, every other signal that would end
    // the process, and a resized terminal come to the main loop as reads;
    // every thread started from here on keeps them blocked.
    sigset_t handled = StopSignals();
    sigaddset(&handled, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout must not end the load unfinished
    // A signalfd delivers only signals that are blocked, so the mask is set first. It is
    // non-blocking because TakeSignal reads until nothing is left.
    m_signalFd.Reset(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    // The counter holds a wake written before the main thread reaches poll, so none is lost in
    // between.
    m_wakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_signalFd.IsValid() || !m_wakeFd.IsValid()) {
        PrintError(std::string("cannot set up: ") + std::strerror(errno));
        return ExitStatusOf(LoadOutcome::PortFailed);
    }

    if (!OpenFile())
        return ExitStatusOf(LoadOutcome::FileUnreadable);
    if (!OpenDevice())
        return ExitStatusOf(LoadOutcome::PortFailed);

    m_view.ShowText(Cp1254ToUtf8(TextOf(TextId::WaitingForDevice)));
    if (!m_options.quiet) {
        m_output.Print("Waiting for the receiver on " + ShownName(m_options.device) + " at " +
                       std::to_string(m_options.speed) +
                       " baud: switch it on, or off and on again. Ctrl-C stops.\n");
    }
    // The file was opened and checked already: the transfer takes it as it is.
    if (!m_transfer.Start(m_device, [this] { return std::move(m_file); })) {
        PrintError(std::string("cannot start the transfer: ") + std::strerror(errno));
        return ExitStatusOf(LoadOutcome::PortFailed);
    }
    WaitForTheLoad();
    // The loop can leave with texts queued after its last look at them. Joining first means no
    // more can come, and showing them before the test of m_bStarted lets a late start still open
    // the view that Finish closes.
    m_transfer.Join();
    ShowQueuedTexts(Now());

    const LoadOutcome outcome = m_transfer.Outcome();
    const bool completed = outcome == LoadOutcome::Completed;
    if (m_bStarted)
        m_view.Finish(completed, Now());
    // The inner parentheses make a std::string first, since two character pointers cannot be
    // added. A lost device reads "the serial device failed: NAME went away".
    if (!completed)
        PrintError(m_strFailure.empty() ? Reason(outcome)
                                        : Reason(outcome) + (": " + m_strFailure));
    return ExitStatusOf(outcome);
}

bool CTerminalLoader::OpenFile() {
    // The window tests the file before it opens the port; so does this.
    OpenedFirmware file = OpenFirmwareFile(m_options.file);
    if (!file) {
        m_view.ShowText(Cp1254ToUtf8(TextOf(TextId::ChooseFile)));
        PrintError("cannot open " + ShownName(m_options.file) + ": " + file.problem);
        return false;
    }
    // Stored before the transfer starts, because ShowQueuedTexts reads it to give the view its
    // total.
    m_transfer.m_nFileSize.store(file.size, std::memory_order_release);
    m_file = std::make_unique<CFirmwareDescriptor>(std::move(file.fd));
    return true;
}

bool CTerminalLoader::OpenDevice() {
    // Set before Open, so a hang-up right after opening is not missed. The handler only raises a
    // flag and wakes the main loop, which ends the load itself.
    m_device.SetHangUpHandler([this] {
        m_bDeviceGone.store(true, std::memory_order_release);
        Wake();
    });
    const CSerialDevice::OpenResult opened = m_device.Open(m_options.device, m_options.speed);
    if (opened)
        return true;
    m_view.ShowText(Cp1254ToUtf8(TextOf(TextId::InitFailed)));
    PrintError(opened.detail);
    return false;
}

// One poll serves signals, wakes, the watchdog and drawing: it sleeps until the nearer of the next
// tick and the next draw.
void CTerminalLoader::WaitForTheLoad() {
    double nextTick = Now() + kWatchdogPeriodSec;
    double nextDraw = 0;
    while (!m_bThreadDone.load(std::memory_order_acquire)) {
        double now = Now();
        double until = nextTick;
        const bool drawing = m_bStarted && !m_options.quiet; // quiet: no wake-ups to draw
        if (drawing && nextDraw < until)
            until = nextDraw;
        // The cast cuts fractions off, so one is added: 12.3 ms left gives 13, and poll does not
        // return just short of the deadline and spin. A deadline already past gives 0.
        const int timeoutMs = until > now ? static_cast<int>((until - now) * 1000) + 1 : 0;
        pollfd fds[2] = {{m_signalFd.Get(), POLLIN, 0}, {m_wakeFd.Get(), POLLIN, 0}};
        // The array is made anew each round with revents 0, so an interrupted poll counts as
        // nothing ready and the timers below still run.
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            TakeSignal();
        if (fds[1].revents & POLLIN) {
            // Reading sets the counter back to zero, however many wakes it gathered; left unread,
            // it would make every later poll return at once.
            std::uint64_t count = 0;
            ssize_t ignored = ::read(m_wakeFd.Get(), &count, sizeof count);
            (void)ignored;
        }
        // exchange takes the flag, so a hang-up is handled once, and the detail is kept only if
        // End returns true.
        if (m_bDeviceGone.exchange(false) && m_transfer.End(LoadOutcome::PortFailed))
            m_strFailure = ShownName(m_options.device) + " went away";
        now = Now();
        ShowQueuedTexts(now);
        if (now >= nextTick) {
            // Moves to the first period boundary after now: 2.5 periods late adds 1 + 2 = 3
            // periods. A delay thus costs one tick, not a burst, and the rhythm is kept.
            nextTick +=
                kWatchdogPeriodSec * (1 + static_cast<int>((now - nextTick) / kWatchdogPeriodSec));
            m_transfer.TickWatchdog();
        }
        // drawing was decided before the texts were shown, so a load that has just started is
        // drawn in the next round, at once, as nextDraw is still 0.
        if (drawing && now >= nextDraw) {
            m_view.Update(m_served.Count(), now);
            nextDraw = now + CProgressView::kRedrawIntervalSec;
        }
    }
}

// Several signals may be waiting, so it reads until a read gives no whole record.
void CTerminalLoader::TakeSignal() {
    signalfd_siginfo info{};
    while (::read(m_signalFd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGWINCH)
            m_view.SetColumns(TerminalColumns());
        else
            m_transfer.End(LoadOutcome::Stopped);
    }
}

// From the transfer thread, and the watchdog's from the main thread. The same
// text as the last one queued (the started text, with every block) is not
// queued again; a stop has no text of its own.
void CTerminalLoader::OnStatus(std::optional<TextId> text, int) {
    if (!text)
        return;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        // The initial value is the waiting text, which Load shows itself, so the transfer's own
        // first report of it is dropped.
        if (*text == m_eLastQueued)
            return;
        m_eLastQueued = *text;
        m_texts.push_back(*text);
    }
    Wake();
}

void CTerminalLoader::OnThreadEnd(LoadOutcome) {
    // The flag is set before the wake; the other way round, the main loop could look too early and
    // sleep on until its next deadline.
    m_bThreadDone.store(true, std::memory_order_release);
    Wake();
}

void CTerminalLoader::ShowQueuedTexts(double now) {
    std::vector<TextId> texts;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        // The swap keeps the lock short, so the transfer thread does not wait while the texts are
        // shown.
        texts.swap(m_texts);
    }
    for (const TextId text : texts) {
        // The started text can be queued again after a different one; m_bStarted keeps the view
        // from starting twice.
        if (text == TextId::TransferStarted && !m_bStarted) {
            m_bStarted = true;
            m_view.Start(m_transfer.m_nFileSize.load(std::memory_order_acquire), now);
        }
        m_view.ShowText(Cp1254ToUtf8(TextOf(text)));
    }
}

void CTerminalLoader::PrintError(const std::string& line) {
    m_output.PrintError("qpkload: " + line + "\n");
}

void CTerminalLoader::Wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: a full counter refuses the write, but then the descriptor is
    // readable already.
    ssize_t ignored = ::write(m_wakeFd.Get(), &one, sizeof one);
    (void)ignored;
}

const char* CTerminalLoader::Reason(LoadOutcome outcome) {
    switch (outcome) {
    case LoadOutcome::Completed:
        return "the receiver reported completion";
    case LoadOutcome::ReceiverSilent:
        return "the receiver fell silent";
    case LoadOutcome::PortFailed:
        return "the serial device failed";
    case LoadOutcome::FileUnreadable:
        return "the file is missing or cannot be opened";
    case LoadOutcome::ReadFailed:
        return "a block of the file could not be read";
    case LoadOutcome::PastEnd:
        return "the receiver asked for a block past the end of the file";
    case LoadOutcome::Stopped:
        return "stopped before the receiver reported completion";
    }
    return "ended";
}
