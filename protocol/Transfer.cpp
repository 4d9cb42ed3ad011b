#include "Transfer.h"

#include "FrameReader.h"

namespace {

// The watchdog lets this many ticks pass without a request; the next ends the load.
constexpr std::int32_t kWatchdogQuietTicks = 3;

// Payload byte i of a received frame, or 0 where the frame carried none:
// a short block request must not read what an earlier frame left behind.
std::uint8_t ReceivedPayloadByte(const LoaderFrame& frame, int i) {
    return i < frame.Length() ? frame.Payload()[i] : 0;
}

// Share of the file that lies before the block at offset. An empty file can
// only be asked for 0 bytes at offset 0; nothing lies before it.
int BlockProgress(std::int32_t offset, std::int64_t fileSize) {
    return fileSize > 0 ? static_cast<int>(std::int64_t{offset} * 100 / fileSize) : 0;
}

} // namespace

CTransfer::~CTransfer() {
    End(LoadOutcome::Stopped);
    Join();
}

ThreadStart CTransfer::Start(ILink& link, FirmwareOpener openFirmware) {
    Join();
    m_pLink = &link;
    m_openFirmware = std::move(openFirmware);
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_eOutcome.store(LoadOutcome::Stopped, std::memory_order_release);
        m_nWatchdog.store(-1, std::memory_order_release);
        m_bStartedTextShown.store(false, std::memory_order_release);
        m_bOpeningOwed.store(false, std::memory_order_release);
        m_bOpeningAgain.store(false, std::memory_order_release);
        m_bLoading.store(1, std::memory_order_release);
    }
    const ThreadStart started = StartThread(m_thread, &CTransfer::LoadThreadProc, this);
    if (!started)
        m_bLoading.store(0, std::memory_order_release);
    return started;
}

void CTransfer::Join() {
    m_thread.Join();
}

bool CTransfer::End(LoadOutcome outcome) {
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        if (!m_bLoading.load(std::memory_order_acquire))
            return false;
        m_eOutcome.store(outcome, std::memory_order_release);
        m_nWatchdog.store(-1, std::memory_order_release);
        m_bLoading.store(0, std::memory_order_release);
    }
    m_events.OnProgress(0);
    m_events.OnFinished(outcome);
    m_pLink->Close();
    return true;
}

bool CTransfer::TickWatchdog() {
    if (m_bOpeningOwed.load(std::memory_order_acquire)) {
        m_bOpeningAgain.store(true, std::memory_order_release);
        m_pLink->Wake();
    }
    std::int32_t ticks = m_nWatchdog.load(std::memory_order_acquire);
    // A request meanwhile sets it back to 0; that one wins.
    while (ticks >= 0 && !m_nWatchdog.compare_exchange_weak(ticks, ticks + 1))
        ;
    if (ticks < 0 || ticks + 1 <= kWatchdogQuietTicks)
        return false;
    m_nWatchdog.store(-1, std::memory_order_release);
    if (!End(LoadOutcome::ReceiverSilent))
        return false;
    // Shown at once; the transfer thread shows it again as it ends.
    m_events.OnStatus(TextId::ExternalError, kStatusShortWhile);
    return true;
}

void CTransfer::HearReceiver(bool& heard) {
    // A receiver that started has had what it needed of the opening frame.
    m_bOpeningOwed.store(false, std::memory_order_release);
    if (m_bLoading.load(std::memory_order_acquire)) {
        if (!heard)
            m_events.OnReceiverStarted();
        heard = true;
        // Marked before it is shown: a front end's text that comes meanwhile
        // clears the mark, and the text is at worst shown once too often.
        if (!m_bStartedTextShown.exchange(true, std::memory_order_acq_rel))
            m_events.OnStatus(TextId::TransferStarted, kStatusLasting);
    }
    m_nWatchdog.store(0, std::memory_order_release);
}

void CTransfer::SendOpeningFrame() {
    LoaderFrame opening;
    BuildOpeningFrame(opening);
    m_bOpeningOwed.store(!SendFrame(*m_pLink, opening), std::memory_order_release);
}

void CTransfer::LoadThreadProc() {
    std::unique_ptr<IFirmwareFile> file = m_openFirmware();
    if (file) {
        AnswerReceiver(*file);
    } else {
        m_events.OnStatus(TextId::FileOpenError, kStatusShortWhile);
        End(LoadOutcome::FileUnreadable);
    }
    file.reset();
    // The end closed the line, perhaps on another thread still at it: this
    // Close returns once it is closed, so nothing stores into the queue now.
    m_pLink->Close();
    m_pLink->ReceiveQueue().Clear();
    m_nFileSize.store(0, std::memory_order_release);
    m_events.OnThreadEnd(Outcome());
}

void CTransfer::AnswerReceiver(IFirmwareFile& file) {
    bool heard = false; // a CMD_START or CMD_BLOCK_REQUEST came in this load
    bool started = false;
    // A completion counts only from a receiver that has started in this load:
    // noise passes the 8-bit checksum about once in 256 frames, and a line
    // full of it must not end a load that never began as a success.
    bool acknowledged = false;
    LoaderFrame out;
    LoaderFrame in;
    SendOpeningFrame();

    while (m_bLoading.load(std::memory_order_acquire)) {
        if (m_bOpeningAgain.exchange(false, std::memory_order_acq_rel) &&
            m_bOpeningOwed.load(std::memory_order_acquire))
            SendOpeningFrame();
        if (ReadFrame(in, *m_pLink, m_bLoading) != FRAME_OK) {
            // Nothing whole is queued: sleep until bytes are stored or the
            // line closes, instead of polling the queue. The wait inside a
            // frame may have used the end's wake-up: look at the load first.
            if (m_pLink->ReceiveQueue().GetCount() == 0 &&
                m_bLoading.load(std::memory_order_acquire))
                m_pLink->WaitForInput();
            continue;
        }
        switch (in.Command()) {
        case CMD_START:
            HearReceiver(heard);
            started = true;
            acknowledged = true;
            out.Tag() = in.Tag();
            out.Command() = CMD_START_ACK;
            out.Length() = 0;
            SendFrame(*m_pLink, out);
            break;
        case CMD_BLOCK_REQUEST:
            // Unanswered before the receiver's start, but it is alive.
            HearReceiver(heard);
            if (started)
                ServeBlockRequest(file, in, out);
            break;
        case CMD_COMPLETE:
            if (!acknowledged)
                break;
            m_events.OnProgress(100);
            End(LoadOutcome::Completed);
            break;
        default:
            started = false; // back to waiting for the receiver's CMD_START
            break;
        }
    }
    m_events.OnStatus(heard ? EndTextOf(Outcome()) : EndTextBeforeStart(Outcome()),
                      kStatusShortWhile);
    m_events.OnProgress(0);
}

void CTransfer::ServeBlockRequest(IFirmwareFile& file, const LoaderFrame& in, LoaderFrame& out) {
    const std::int32_t n = ReceivedPayloadByte(in, 0);
    const std::int32_t offset = ReceivedPayloadByte(in, 1) * 65536 +
                                ReceivedPayloadByte(in, 2) * 256 + ReceivedPayloadByte(in, 3);
    // 64-bit: a file of 4 GiB and more is as large as the file system says.
    const std::int64_t fileSize = m_nFileSize.load(std::memory_order_acquire);
    if (std::int64_t{offset} + n > fileSize) {
        End(LoadOutcome::PastEnd);
        return;
    }
    out.Tag() = in.Tag();
    out.Command() = CMD_BLOCK_DATA;
    out.Length() = static_cast<std::uint8_t>(n);
    if (!file.ReadBlock(offset, out.Payload(), n)) {
        End(LoadOutcome::ReadFailed);
        return;
    }
    SendFrame(*m_pLink, out);
    m_events.OnBlockServed(offset, n);
    m_events.OnProgress(BlockProgress(offset, fileSize));
}
