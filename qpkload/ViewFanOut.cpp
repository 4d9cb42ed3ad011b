#include "ViewFanOut.h"

void CViewFanOut::Lines(const std::vector<std::string>& devices) {
    Each([&](IStationView& view) { view.Lines(devices); });
}

void CViewFanOut::Waiting(std::size_t i, unsigned baud) {
    Each([&](IStationView& view) { view.Waiting(i, baud); });
}

void CViewFanOut::Text(std::size_t i, TextId text) {
    Each([&](IStationView& view) { view.Text(i, text); });
}

void CViewFanOut::Started(std::size_t i, const ServedImage& image, double nowSec) {
    Each([&](IStationView& view) { view.Started(i, image, nowSec); });
}

void CViewFanOut::Progress(std::size_t i, std::int64_t done, double nowSec) {
    Each([&](IStationView& view) {
        if (view.Draws())
            view.Progress(i, done, nowSec);
    });
}

void CViewFanOut::Refresh() {
    Each([](IStationView& view) {
        if (view.Draws())
            view.Refresh();
    });
}

void CViewFanOut::Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                           double nowSec) {
    Each([&](IStationView& view) { view.Finished(i, result, tally, nowSec); });
}

void CViewFanOut::Unavailable(std::size_t i, const std::string& reason) {
    Each([&](IStationView& view) { view.Unavailable(i, reason); });
}

void CViewFanOut::FileChanged(const std::string& file) {
    Each([&](IStationView& view) { view.FileChanged(file); });
}

void CViewFanOut::Refused(TextId text, const std::string& line, int status) {
    Each([&](IStationView& view) { view.Refused(text, line, status); });
}

void CViewFanOut::Summary(const RunSummary& summary) {
    Each([&](IStationView& view) { view.Summary(summary); });
}

// Only the user's view says a notice; the others redraw nothing for it.
void CViewFanOut::Notice(const std::string& text, CRunOut& output) {
    if (m_shown)
        m_shown->Notice(text, output);
    else
        output.PrintError(text);
}

void CViewFanOut::Broker(const std::string& state, const std::string& text) {
    Each([&](IStationView& view) { view.Broker(state, text); });
}

void CViewFanOut::SetSize(int columns, int rows) {
    Each([&](IStationView& view) { view.SetSize(columns, rows); });
}

bool CViewFanOut::Draws() const {
    if (m_shown && m_shown->Draws())
        return true;
    for (const auto& view : m_frontEnds)
        if (view->Draws())
            return true;
    return false;
}
