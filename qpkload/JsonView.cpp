// --json: every event as one JSON object a line on stdout (JsonEvents.h), and
// nothing else there; problems still go to stderr as lines for a person.
#include "JsonEvents.h"
#include "TerminalText.h"
#include "Views.h"

namespace {

class CJsonView : public IStationView {
public:
    CJsonView(bool repeat, CRunOut& output, const std::vector<std::string>& devices)
        : m_repeat(repeat), m_output(output) {
        for (const std::string& name : devices)
            m_devices.push_back(Device{name, 0, {}});
    }

    void Waiting(std::size_t i, unsigned baud) override {
        Emit(JsonEvent("waiting").Add("device", m_devices[i].name).Add("baud", std::int64_t{baud}));
    }
    void Text(std::size_t, TextId) override {}
    void Started(std::size_t i, const ServedImage& image, double nowSec) override {
        Device& device = m_devices[i];
        device.total = image.size;
        device.steps = CJsonProgressSteps();
        device.startSec = nowSec;
        Emit(JsonEvent("started")
                 .Add("device", device.name)
                 .Add("size", image.size)
                 .Add("file", image.file)
                 .Add("sha256", image.sha256));
    }
    void Progress(std::size_t i, std::int64_t done, double nowSec) override {
        Device& device = m_devices[i];
        const int step = device.steps.Due(done, device.total, nowSec);
        if (step == 0)
            return;
        Emit(JsonEvent("progress")
                 .Add("device", device.name)
                 .Add("percent", step)
                 .Add("bytes", done)
                 .AddSeconds("seconds", nowSec - device.startSec));
    }
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                  double) override {
        CJsonLine line = JsonEvent("finished");
        line.Add("device", m_devices[i].name)
            .Add("outcome", JsonOutcomeName(result.outcome))
            .Add("status", ExitStatusOf(result.outcome))
            .Add("bytes", result.bytes)
            .AddSeconds("seconds", result.seconds);
        if (m_repeat) {
            line.Add("unit", result.unit).Add("loaded", tally.loaded).Add("failed", tally.failed);
        }
        if (result.outcome != LoadOutcome::Completed) {
            std::string reason = OutcomeReason(result.outcome);
            if (!result.detail.empty())
                reason += ": " + result.detail;
            line.Add("reason", reason);
            m_output.PrintError("qpkload: " + DeviceLine(ShownName(m_devices[i].name), reason) +
                                "\n");
        }
        Emit(line);
    }
    void Unavailable(std::size_t i, const std::string& reason) override {
        m_output.PrintError("qpkload: " + DeviceLine(ShownName(m_devices[i].name), reason) + "\n");
        Emit(JsonEvent("unavailable").Add("device", m_devices[i].name).Add("reason", reason));
    }
    void FileChanged(const std::string& file) override {
        const std::string reason = FileChangedLine(file);
        m_output.PrintError("qpkload: " + reason + "\n");
        Emit(JsonEvent("file_changed").Add("file", file).Add("reason", reason));
    }
    void Refused(TextId, const std::string& line, int status) override {
        m_output.PrintError("qpkload: " + line + "\n");
        Emit(JsonEvent("refused").Add("reason", line).Add("status", status));
    }
    void Broker(const std::string& state, const std::string& text) override {
        Emit(JsonEvent("broker").Add("state", state).Add("reason", text));
    }
    void Summary(const RunSummary& summary) override {
        int loaded = 0;
        int failed = 0;
        for (const DeviceTally& device : summary.devices) {
            loaded += device.loaded;
            failed += device.failed;
        }
        Emit(JsonEvent("summary")
                 .Add("status", summary.status)
                 .Add("loaded", loaded)
                 .Add("failed", failed)
                 .AddSeconds("seconds", summary.seconds));
    }

private:
    struct Device {
        std::string name;
        std::int64_t total = 0;
        CJsonProgressSteps steps;
        // On the same clock as the nowSec of Progress; only the difference of the two is printed.
        double startSec = 0;
    };

    // Events go out by Print, not Redraw: a redraw still waiting may be replaced or dropped, and
    // an event must not be.
    void Emit(const CJsonLine& line) { m_output.Print(line.Line()); }

    const bool m_repeat;
    // Held by reference, so the output must outlive the view.
    CRunOut& m_output;
    std::vector<Device> m_devices;
};

} // namespace

std::unique_ptr<IStationView> MakeJsonView(bool repeat, CRunOut& output,
                                           const std::vector<std::string>& devices) {
    return std::make_unique<CJsonView>(repeat, output, devices);
}
