#include "MqttView.h"

#include "MqttLink.h"
#include "MqttTopics.h"

namespace {

constexpr double kProgressIntervalSec = 1.0;

class CMqttView final : public IStationView {
public:
    explicit CMqttView(CMqttLink& link) : m_link(link) {}

    void Lines(const std::vector<std::string>& devices) override {
        m_lines.assign(devices.size(), LineState());
        for (std::size_t i = 0; i < devices.size(); ++i)
            m_lines[i].name = devices[i];
    }
    void Waiting(std::size_t i, unsigned) override {
        if (i < m_lines.size())
            m_link.SetLineState(m_lines[i].name, WaitingState(m_lines[i].name));
    }
    void Text(std::size_t, TextId) override {}
    void Started(std::size_t i, const ServedImage& image, double nowSec) override {
        if (i >= m_lines.size())
            return;
        m_lines[i].size = image.size;
        m_lines[i].percent = 0;
        m_lines[i].shownSec = nowSec;
        m_link.SetLineState(m_lines[i].name, LoadingState(m_lines[i].name, 0));
    }
    void Progress(std::size_t i, std::int64_t done, double nowSec) override {
        if (i >= m_lines.size() || m_lines[i].size <= 0)
            return;
        LineState& line = m_lines[i];
        const int percent = static_cast<int>(done * 100 / line.size);
        if (percent == line.percent || nowSec - line.shownSec < kProgressIntervalSec)
            return;
        line.percent = percent;
        line.shownSec = nowSec;
        m_link.SetLineState(line.name, LoadingState(line.name, percent));
    }
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally&, double) override {
        if (i < m_lines.size())
            m_link.SetLineState(
                m_lines[i].name,
                EndedState(m_lines[i].name, JsonOutcomeName(result.outcome), result.unit));
    }
    void Unavailable(std::size_t i, const std::string& reason) override {
        if (i < m_lines.size())
            m_link.SetLineState(m_lines[i].name, UnavailableState(m_lines[i].name, reason));
    }
    void FileChanged(const std::string&) override {}
    void Refused(TextId, const std::string&, int) override {}
    void Summary(const RunSummary&) override {}
    void Notice(const std::string&, CRunOut&) override {}

private:
    struct LineState {
        std::string name;
        std::int64_t size = 0;
        int percent = 0;
        double shownSec = 0;
    };
    CMqttLink& m_link;
    std::vector<LineState> m_lines;
};

} // namespace

std::unique_ptr<IStationView> MakeMqttView(CMqttLink& link) {
    return std::make_unique<CMqttView>(link);
}
