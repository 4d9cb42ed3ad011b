#include "DeviceRun.h"

#include "Ports.h"

namespace {

// One image for every line: each transfer reads it through a share of its own.
class CSharedImage : public IFirmwareFile {
public:
    explicit CSharedImage(std::shared_ptr<IFirmwareFile> file) : m_file(std::move(file)) {}
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override {
        return m_file->ReadBlock(offset, buffer, n);
    }

private:
    std::shared_ptr<IFirmwareFile> m_file;
};

} // namespace

CDeviceRun::CDeviceRun(std::string name, IWaker& waker) : m_name(std::move(name)), m_waker(waker) {}

CDeviceRun::~CDeviceRun() {
    m_transfer.End(LoadOutcome::Stopped);
    m_transfer.Join();
    if (m_line)
        m_line->Close();
}

LineOpened CDeviceRun::Begin(const OpenedImage& image, unsigned baud) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReceiverStarted = false;
        m_texts.clear();
        m_bGone = false;
        m_bEnded = false;
    }
    m_line = MakeSerialLine();
    // The device is the user's, lent for the load: it goes back as it was.
    m_line->SetRestoreOnClose(true);
    m_line->SetGoneHandler([this] {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bGone = true;
        }
        m_waker.Wake();
    });
    LineOpened opened;
    if (const SerialError error = m_line->Open(m_name, baud)) {
        m_line.reset();
        opened.problem = error.text;
        opened.absent = error.kind == SerialErrorKind::NotFound;
        return opened;
    }
    m_lineNotice.clear();
    if (const std::string warning = m_line->SetupWarning(); !warning.empty())
        m_lineNotice = "qpkload: " + warning + "\n";
    m_lineNotice += SlowLineNotice(m_name, baud);
    m_served = std::make_unique<CServedBytes>();
    m_nPercent.store(0, std::memory_order_release);
    m_transfer.m_nFileSize.store(image.size, std::memory_order_release);
    std::shared_ptr<IFirmwareFile> file = image.file;
    if (const ThreadStart started =
            m_transfer.Start(*m_line, [file] { return std::make_unique<CSharedImage>(file); });
        !started) {
        opened.problem = "cannot start the transfer: " + started.error.message();
        m_line->Close();
        m_line.reset();
        return opened;
    }
    m_bLoading = true;
    return opened;
}

std::string CDeviceRun::TakeLineNotice() {
    if (m_bLineNoticeGiven || !m_line)
        return {};
    std::string notice = m_lineNotice;
    m_bLineNoticeGiven = !notice.empty();
    return notice;
}

CDeviceRun::Happenings CDeviceRun::Take() {
    Happenings happened;
    std::lock_guard<std::mutex> lock(m_lock);
    happened.receiverStarted = m_bReceiverStarted;
    m_bReceiverStarted = false;
    happened.texts.swap(m_texts);
    happened.lineGone = m_bGone;
    m_bGone = false;
    happened.ended = m_bEnded && m_bLoading;
    return happened;
}

LoadOutcome CDeviceRun::Finish() {
    m_transfer.Join();
    // Closed by the transfer's end already; this waits for a close under way
    // and puts the device's settings back.
    m_line->Close();
    m_line.reset();
    m_bLoading = false;
    return m_transfer.Outcome();
}

void CDeviceRun::OnReceiverStarted() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReceiverStarted = true;
    }
    m_waker.Wake();
}

// From the transfer thread, and the watchdog's from the main thread; a stop
// has no text of its own.
void CDeviceRun::OnStatus(std::optional<TextId> text, int) {
    if (!text)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(*text);
    }
    m_waker.Wake();
}

void CDeviceRun::OnProgress(int percent) {
    if (m_nPercent.exchange(percent, std::memory_order_acq_rel) != percent)
        m_waker.PercentChanged();
}

void CDeviceRun::OnBlockServed(std::int32_t offset, std::int32_t length) {
    m_served->Add(offset, length);
}

void CDeviceRun::OnThreadEnd(LoadOutcome) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bEnded = true;
    }
    m_waker.Wake();
}
