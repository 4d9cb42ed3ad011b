#include "TerminalLoader.h"

#include "FirmwareOpen.h"
#include "StopSignals.h"
#include "TerminalText.h"
#include "protocol/LoadThread.h"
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

// The window's watchdog: a tick every 1.6 s, and the load ends at the fourth
// tick without a request (4.8 to 6.4 s of silence).
constexpr double kWatchdogPeriodSec = 1.6;
constexpr int kWatchdogLastQuietTick = 3;

CProgressView::Mode ViewMode(const QpkloadOptions& options) {
    if (options.quiet)
        return CProgressView::Mode::Quiet;
    return ::isatty(STDOUT_FILENO) ? CProgressView::Mode::Terminal : CProgressView::Mode::Log;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

CTerminalLoader::CTerminalLoader(const QpkloadOptions& options)
    : m_options(options), m_output(STDOUT_FILENO, STDERR_FILENO),
      m_view(m_output, ViewMode(options), TerminalColumns()) {
    m_pLink = &m_device;
}

CTerminalLoader::~CTerminalLoader() {
    m_device.Close();
    const int fd = m_nFileFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    if (m_nSignalFd >= 0)
        ::close(m_nSignalFd);
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

double CTerminalLoader::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

int CTerminalLoader::Run() {
    const int status = Load();
    // The device is restored by now; the output may wait for a terminal that
    // takes none (Ctrl-S) until it does, or until a signal gives up on it.
    if (m_nSignalFd >= 0) {
        const sigset_t stop = StopSignals();
        ::signalfd(m_nSignalFd, &stop, SFD_CLOEXEC | SFD_NONBLOCK); // a resize is no reason
    }
    m_output.Flush(m_nSignalFd);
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
    m_nSignalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    m_nWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nSignalFd < 0 || m_nWakeFd < 0) {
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
    m_pLastQueued = TextOf(TextId::WaitingForDevice);
    m_bActive = true;
    m_bLoading.store(1, std::memory_order_release);
    std::thread transfer([this] { LoadThreadProc(this); });
    WaitForTheLoad();
    transfer.join();
    ShowQueuedTexts(Now());

    const bool completed = m_eOutcome == LoadOutcome::Completed;
    if (m_bStarted)
        m_view.Finish(completed, Now());
    if (!completed)
        PrintError(m_strFailure.empty() ? Reason(m_eOutcome)
                                        : Reason(m_eOutcome) + (": " + m_strFailure));
    return ExitStatusOf(m_eOutcome);
}

bool CTerminalLoader::OpenFile() {
    // The window tests the file before it opens the port; so does this.
    OpenedFirmware file = OpenFirmwareFile(m_options.file);
    if (!file) {
        m_view.ShowText(Cp1254ToUtf8(TextOf(TextId::ChooseFile)));
        PrintError("cannot open " + ShownName(m_options.file) + ": " + file.problem);
        return false;
    }
    m_nFileSize.store(file.size, std::memory_order_release);
    m_nFileFd.store(file.fd);
    return true;
}

bool CTerminalLoader::OpenFirmware(CFirmwareFile& file) {
    const int fd = m_nFileFd.exchange(-1);
    if (fd < 0)
        return false;
    file.Adopt(fd);
    return true;
}

bool CTerminalLoader::OpenDevice() {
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

void CTerminalLoader::WaitForTheLoad() {
    double nextTick = Now() + kWatchdogPeriodSec;
    double nextDraw = 0;
    while (!m_bThreadDone.load(std::memory_order_acquire)) {
        double now = Now();
        double until = nextTick;
        const bool drawing = m_bStarted && !m_options.quiet; // quiet: no wake-ups to draw
        if (drawing && nextDraw < until)
            until = nextDraw;
        const int timeoutMs = until > now ? static_cast<int>((until - now) * 1000) + 1 : 0;
        pollfd fds[2] = {{m_nSignalFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            TakeSignal();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            ssize_t ignored = ::read(m_nWakeFd, &count, sizeof count);
            (void)ignored;
        }
        if (m_bDeviceGone.exchange(false) &&
            End(LoadOutcome::PortFailed, TextOf(TextId::ExternalError)))
            m_strFailure = ShownName(m_options.device) + " went away";
        now = Now();
        ShowQueuedTexts(now);
        if (now >= nextTick) {
            nextTick +=
                kWatchdogPeriodSec * (1 + static_cast<int>((now - nextTick) / kWatchdogPeriodSec));
            TickWatchdog();
        }
        if (drawing && now >= nextDraw) {
            m_view.Update(m_served.Count(), now);
            nextDraw = now + CProgressView::kRedrawIntervalSec;
        }
    }
}

void CTerminalLoader::TakeSignal() {
    signalfd_siginfo info{};
    while (::read(m_nSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGWINCH)
            m_view.SetColumns(TerminalColumns());
        else
            End(LoadOutcome::Stopped, nullptr);
    }
}

void CTerminalLoader::TickWatchdog() {
    std::int32_t ticks = m_nWatchdog.load(std::memory_order_acquire);
    // A request meanwhile sets it back to 0; that one wins.
    while (ticks >= 0 && !m_nWatchdog.compare_exchange_weak(ticks, ticks + 1))
        ;
    if (ticks < 0 || ticks + 1 <= kWatchdogLastQuietTick)
        return;
    End(LoadOutcome::ReceiverSilent, TextOf(TextId::ExternalError));
}

void CTerminalLoader::ShowStatus(int) {
    const char* text = m_pMessage.load(std::memory_order_acquire);
    if (!text || text == m_pLastQueued)
        return; // the same text once a block: nothing to show again
    m_pLastQueued = text;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        m_texts.push_back(text);
    }
    Wake();
}

void CTerminalLoader::ShowQueuedTexts(double now) {
    std::vector<const char*> texts;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        texts.swap(m_texts);
    }
    for (const char* text : texts) {
        if (text == TextOf(TextId::TransferStarted) && !m_bStarted) {
            m_bStarted = true;
            m_view.Start(m_nFileSize.load(std::memory_order_acquire), now);
        }
        m_view.ShowText(Cp1254ToUtf8(text));
    }
}

void CTerminalLoader::PrintError(const std::string& line) {
    m_output.PrintError("qpkload: " + line + "\n");
}

void CTerminalLoader::FinishLoad(LoadOutcome outcome) {
    if (outcome == LoadOutcome::Completed)
        SetMessage(TextOf(TextId::TransferSucceeded));
    End(outcome, nullptr);
}

void CTerminalLoader::EndProgram() {
    m_bThreadDone.store(true, std::memory_order_release);
    Wake();
}

// The first end wins (the receiver's, the watchdog's, the user's); a later
// one finds the load over, as the window's does, and returns false.
bool CTerminalLoader::End(LoadOutcome outcome, const char* text) {
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        if (!m_bActive)
            return false;
        m_bActive = false;
        m_eOutcome = outcome;
    }
    if (text) {
        std::lock_guard<std::mutex> lock(m_textLock);
        m_texts.push_back(text);
    }
    m_nWatchdog.store(-1, std::memory_order_release);
    m_bLoading.store(0, std::memory_order_release);
    m_device.Close(); // ends a held write and wakes the reader of the queue
    Wake();
    return true;
}

void CTerminalLoader::Wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_nWakeFd, &one, sizeof one);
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
