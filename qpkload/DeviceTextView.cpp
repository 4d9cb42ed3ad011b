// Each device's output as lines: one device shows exactly what qpkload always
// showed (status texts, the live line or the 10% steps, errors on stderr);
// with many, every line carries the device's name in front.
#include "TerminalText.h"
#include "Views.h"

namespace {

// Puts "NAME: " before every line printed that does not begin with the
// device's name; a device alone prints as it is.
class CPrefixedOut : public CTextOut {
public:
    CPrefixedOut(CTextOut& out, std::string name) : m_out(out), m_name(std::move(name)) {}
    void Print(std::string bytes) override { m_out.Print(Prefixed(bytes)); }
    void Redraw(std::string bytes) override { m_out.Redraw(std::move(bytes)); }
    std::string Prefixed(const std::string& bytes) {
        if (m_name.empty())
            return bytes;
        std::string text;
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t end = bytes.find('\n', from);
            end = end == std::string::npos ? bytes.size() : end + 1;
            text += DeviceLine(m_name, bytes.substr(from, end - from));
            from = end;
        }
        return text;
    }

private:
    CTextOut& m_out;
    const std::string m_name;
};

class CDeviceTextView : public IStationView {
public:
    CDeviceTextView(CProgressView::Mode mode, bool repeat, CRunOut& output,
                    const std::vector<std::string>& devices, int columns)
        : m_mode(mode), m_repeat(repeat), m_output(output), m_many(devices.size() > 1) {
        for (const std::string& name : devices) {
            Device device;
            device.name = name;
            device.out =
                std::make_unique<CPrefixedOut>(output, m_many ? ShownName(name) : std::string());
            device.view = std::make_unique<CProgressView>(*device.out, mode, columns);
            m_devices.push_back(std::move(device));
        }
    }

    void Waiting(std::size_t i, unsigned baud) override {
        Device& device = m_devices[i];
        device.view->ShowText(Cp1254ToUtf8(TextOf(TextId::WaitingForDevice)));
        if (m_mode != CProgressView::Mode::Quiet)
            device.out->Print(WaitingLine(device.name, baud));
    }
    void Text(std::size_t i, TextId text) override {
        m_devices[i].view->ShowText(Cp1254ToUtf8(TextOf(text)));
    }
    void Started(std::size_t i, const ServedImage& image, double nowSec) override {
        m_devices[i].view->Start(image.size, nowSec,
                                 ShownName(image.file) + " (sha256 " + image.sha256 + ")");
    }
    void Progress(std::size_t i, std::int64_t done, double nowSec) override {
        m_devices[i].view->Update(done, nowSec);
    }
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                  double nowSec) override {
        Device& device = m_devices[i];
        if (!result.opened) {
            device.view->ShowText(Cp1254ToUtf8(TextOf(TextId::InitFailed)));
            PrintError(i, result.detail);
            return;
        }
        const bool completed = result.outcome == LoadOutcome::Completed;
        if (result.started)
            device.view->Finish(completed, result.bytes, nowSec);
        if (!completed && result.unit > 0) {
            PrintError(i, result.detail.empty()
                              ? OutcomeReason(result.outcome)
                              : OutcomeReason(result.outcome) + (": " + result.detail));
        }
        if (m_repeat && result.unit > 0 && m_mode != CProgressView::Mode::Quiet) {
            device.out->Print(
                "Unit " + std::to_string(result.unit) + ": " + OutcomeShort(result.outcome) +
                " in " + FormatDuration(result.seconds) + " (loaded " +
                std::to_string(tally.loaded) + ", failed " + std::to_string(tally.failed) + ")\n");
        }
    }
    void Unavailable(std::size_t i, const std::string& reason) override {
        m_devices[i].view->ShowText(reason);
        PrintError(i, reason);
    }
    void FileChanged(const std::string& file) override {
        m_output.PrintError("qpkload: " + FileChangedLine(file) + "\n");
    }
    void Refused(TextId text, const std::string& line, int) override {
        if (!m_many)
            m_devices.front().view->ShowText(Cp1254ToUtf8(TextOf(text)));
        m_output.PrintError("qpkload: " + line + "\n");
    }
    void Summary(const RunSummary& summary) override {
        if ((m_many || m_repeat) && m_mode != CProgressView::Mode::Quiet)
            m_output.Print(SummaryText(summary));
    }
    void SetSize(int columns, int) override {
        for (Device& device : m_devices)
            device.view->SetColumns(columns);
    }
    bool Draws() const override { return m_mode != CProgressView::Mode::Quiet; }

private:
    struct Device {
        std::string name;
        std::unique_ptr<CPrefixedOut> out; // before the view, which writes into it
        std::unique_ptr<CProgressView> view;
    };

    void PrintError(std::size_t i, const std::string& line) {
        m_output.PrintError(
            "qpkload: " + (m_many ? DeviceLine(ShownName(m_devices[i].name), line) : line) + "\n");
    }

    const CProgressView::Mode m_mode;
    const bool m_repeat;
    CRunOut& m_output;
    const bool m_many;
    std::vector<Device> m_devices;
};

} // namespace

// The view keeps a reference to output, which must outlive it.
std::unique_ptr<IStationView> MakeDeviceTextView(CProgressView::Mode mode, bool repeat,
                                                 CRunOut& output,
                                                 const std::vector<std::string>& devices,
                                                 int columns) {
    return std::make_unique<CDeviceTextView>(mode, repeat, output, devices, columns);
}
