// The page's view of the run: a front end of the station (ViewFanOut.h) on
// the main thread that keeps each tile as the station window would show it
// (the window's Turkish status text, the reason in English beneath, the
// tally, the unit under way) and writes every change into the store, which
// the server's threads read. Progress goes out at most kProgressPerSecond
// times a second a line.
#pragma once

#include "PageStore.h"
#include "qpkload/StationView.h"
#include "station/StationLine.h"

#include <string>
#include <vector>

class CPageFeed final : public IStationView {
public:
    static constexpr double kProgressPerSecond = 4;

    // store outlives the feed; unixNow: seconds since 1970 now (the
    // station's start, for the page's uptime).
    CPageFeed(CPageStore& store, std::int64_t unixNow);

    // Beside the views' events, from the station: the image served and its
    // log (empty: none), once it is open; why a line is unavailable; a line
    // stopped (from the page, or by the user); USB identities of devices.
    void Serving(const ServedImage& image, const std::string& logPath);
    void UnavailableKind(std::size_t i, Unavailability kind);
    void LineStopped(std::size_t i);
    void SetIdentities(std::vector<std::string> identities) {
        m_identities = std::move(identities);
    }

    void Lines(const std::vector<std::string>& devices) override;
    void Waiting(std::size_t i, unsigned baud) override;
    void Text(std::size_t i, TextId text) override;
    void Started(std::size_t i, const ServedImage& image, double nowSec) override;
    void Progress(std::size_t i, std::int64_t done, double nowSec) override;
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                  double nowSec) override;
    void Unavailable(std::size_t i, const std::string& reason) override;
    void FileChanged(const std::string& file) override;
    void Refused(TextId text, const std::string& line, int status) override;
    void Summary(const RunSummary& summary) override;
    void Notice(const std::string&, CRunOut&) override {}
    bool Draws() const override { return true; }

private:
    struct Tile {
        std::string device, usb;
        std::string state = "idle"; // idle waiting loading loaded failed stopped unavailable
        std::string text, reason;   // the status text (UTF-8), why in English
        std::int64_t done = 0, size = 0;
        int loaded = 0, failed = 0;
        int unit = 0;            // under way, or the last one
        std::string outcome;     // the last unit's
        std::string lastFailure; // why the last unit failed
        Unavailability kind = Unavailability::Absent;
        double lastSentSec = -1;
        bool progressHeld = false; // done has bytes the page has not had
    };
    std::string TileJson(std::size_t i) const;
    void Send(std::size_t i);
    void SendHeader();

    CPageStore& m_store;
    const std::int64_t m_startedUnix;
    std::vector<Tile> m_tiles;
    std::vector<std::string> m_identities;
    ServedImage m_image;
    std::string m_logPath;
    std::string m_fileChanged, m_refused;
    std::uint64_t m_nLastEntry = 0; // the last unit's entry: its log line, or its count
};

// "RUN" for event ids: the start and a random number, so that a restarted
// qpkload is another run to a page that saw the last one.
std::string PageRunName(std::int64_t unixNow, unsigned long random);
