// Every view of a run at once: the one that shows it to the user (on the
// terminal, or JSON on stdout), replaced when the station's lines are known,
// and the front ends that carry it elsewhere (a broker, a page), which live
// for the whole run. Each call reaches each of them in that order.
#pragma once

#include "StationView.h"

#include <memory>
#include <vector>

class CViewFanOut final : public IStationView {
public:
    // The user's view (the only one that prints notices to the user).
    void SetShown(std::unique_ptr<IStationView> view) { m_shown = std::move(view); }
    void AddFrontEnd(std::unique_ptr<IStationView> view) { m_frontEnds.push_back(std::move(view)); }

    void Lines(const std::vector<std::string>& devices) override;
    void Waiting(std::size_t i, unsigned baud) override;
    void Text(std::size_t i, TextId text) override;
    void Started(std::size_t i, const ServedImage& image, double nowSec) override;
    void Progress(std::size_t i, std::int64_t done, double nowSec) override;
    void Refresh() override;
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                  double nowSec) override;
    void Unavailable(std::size_t i, const std::string& reason) override;
    void FileChanged(const std::string& file) override;
    void Refused(TextId text, const std::string& line, int status) override;
    void Summary(const RunSummary& summary) override;
    void Notice(const std::string& text, CRunOut& output) override;
    void Broker(const std::string& state, const std::string& text) override;
    void SetSize(int columns, int rows) override;
    bool Draws() const override;

private:
    template <typename Call> void Each(Call call) {
        if (m_shown)
            call(*m_shown);
        for (auto& view : m_frontEnds)
            call(*view);
    }

    std::unique_ptr<IStationView> m_shown;
    std::vector<std::unique_ptr<IStationView>> m_frontEnds;
};
