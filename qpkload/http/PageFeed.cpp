#include "PageFeed.h"

#include "LogRecords.h"
#include "base/JsonLine.h"
#include "base/RampColours.h"
#include "qpkload/TerminalText.h"
#include "station/StationTexts.h"

#include <cstdio>
#include <ctime>
#include <deque>

namespace {

std::string Turkish(const char* cp1254) {
    return Cp1254ToUtf8(cp1254);
}

std::string TallyText(int loaded, int failed) {
    return Turkish(
        StationText(StationTextId::Tally, {std::to_string(loaded), std::to_string(failed)})
            .c_str());
}

std::string Body(const CJsonLine& line) {
    std::string text = line.Line();
    return text.substr(0, text.size() - 1); // without its newline
}

// "#rrggbb"
std::string CssColour(RampRgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

} // namespace

std::string PageRunName(std::int64_t unixNow, unsigned long random) {
    return std::to_string(unixNow) + "." + std::to_string(random);
}

CPageFeed::CPageFeed(CPageStore& store, std::int64_t unixNow)
    : m_store(store), m_startedUnix(unixNow) {
    SendHeader();
}

void CPageFeed::SendHeader() {
    std::string json = Body(CJsonLine()
                                .Add("file", m_image.file)
                                .Add("size", m_image.size)
                                .Add("sha256", m_image.sha256)
                                .Add("started", m_startedUnix)
                                .Add("log", m_logPath.empty() ? 0 : 1)
                                .Add("fileChanged", m_fileChanged)
                                .Add("refused", m_refused)
                                .Add("title", Turkish(StationTextOf(StationTextId::Title)))
                                .Add("textStart", Turkish(StationTextOf(StationTextId::Start)))
                                .Add("textStop", Turkish(StationTextOf(StationTextId::Stop)))
                                .Add("rampStart", CssColour(kRampStartRgb))
                                .Add("rampEnd", CssColour(kRampEndRgb))
                                .Add("rampText", CssColour(kRampTextRgb)));
    m_store.SetHeader(json);
}

void CPageFeed::Serving(const ServedImage& image, const std::string& logPath) {
    m_image = image;
    m_logPath = logPath;
    if (!logPath.empty()) {
        // The last units of the log before this run: the table's first rows.
        std::deque<std::pair<std::uint64_t, std::string>> last;
        m_nLastEntry = ReadLastRecords(logPath, kSnapshotUnits, last);
        for (const auto& [entry, line] : last)
            m_store.AddUnit(UnitJson(entry, line), false);
    }
    SendHeader();
}

void CPageFeed::Lines(const std::vector<std::string>& devices) {
    m_tiles.assign(devices.size(), Tile{});
    std::vector<std::string> tiles;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        m_tiles[i].device = devices[i];
        if (i < m_identities.size())
            m_tiles[i].usb = m_identities[i];
        tiles.push_back(TileJson(i));
    }
    m_store.SetLines(std::move(tiles));
}

std::string CPageFeed::TileJson(std::size_t i) const {
    const Tile& tile = m_tiles[i];
    const int percent = tile.size > 0 ? static_cast<int>(tile.done * 100 / tile.size)
                                      : (tile.state == "loaded" ? 100 : 0);
    return Body(CJsonLine()
                    .Add("i", static_cast<std::int64_t>(i))
                    .Add("device", tile.device)
                    .Add("usb", tile.usb)
                    .Add("state", tile.state)
                    .Add("percent", percent)
                    .Add("done", tile.done)
                    .Add("size", tile.size)
                    .Add("text", tile.text)
                    .Add("reason", tile.reason)
                    .Add("tally", TallyText(tile.loaded, tile.failed))
                    .Add("loaded", tile.loaded)
                    .Add("failed", tile.failed)
                    .Add("unit", tile.unit)
                    .Add("outcome", tile.outcome));
}

void CPageFeed::Send(std::size_t i) {
    m_tiles[i].progressHeld = false; // the tile goes whole
    m_store.SetLine(i, TileJson(i));
}

void CPageFeed::Waiting(std::size_t i, unsigned baud) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    tile.state = "waiting";
    tile.text = Turkish(TextOf(TextId::WaitingForDevice));
    tile.reason = "waiting for a receiver at " + std::to_string(baud) + " baud";
    // A line whose last unit failed says why until its next receiver starts.
    if (!tile.outcome.empty() && tile.outcome != "completed" && tile.outcome != "stopped")
        tile.reason = "unit " + std::to_string(tile.unit) + " failed: " + tile.lastFailure + "; " +
                      tile.reason;
    tile.done = 0;
    tile.unit = tile.loaded + tile.failed + 1;
    Send(i);
}

void CPageFeed::Text(std::size_t i, TextId text) {
    if (i >= m_tiles.size())
        return;
    m_tiles[i].text = Turkish(TextOf(text));
    Send(i);
}

void CPageFeed::Started(std::size_t i, const ServedImage& image, double nowSec) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    tile.state = "loading";
    tile.reason = "loading";
    tile.size = image.size;
    tile.done = 0;
    tile.lastSentSec = nowSec;
    Send(i);
}

// At most a few a second; what the quarter second held goes at the next
// look, even when no byte has come since (a receiver switched off).
void CPageFeed::Progress(std::size_t i, std::int64_t done, double nowSec) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    if (done == tile.done && !tile.progressHeld)
        return;
    tile.done = done;
    tile.progressHeld = nowSec - tile.lastSentSec < 1 / kProgressPerSecond;
    if (tile.progressHeld)
        return;
    tile.lastSentSec = nowSec;
    Send(i);
}

void CPageFeed::Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                         double) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    tile.loaded = tally.loaded;
    tile.failed = tally.failed;
    tile.unit = result.unit;
    tile.outcome = JsonOutcomeName(result.outcome);
    tile.done = result.bytes;
    if (result.outcome == LoadOutcome::Completed) {
        tile.state = "loaded";
        tile.reason = "loaded";
        tile.done = tile.size;
    } else if (result.outcome == LoadOutcome::Stopped) {
        tile.state = "stopped";
        tile.text = Turkish(StationTextOf(StationTextId::Stopped));
        tile.reason = result.detail.empty() ? "stopped" : result.detail;
    } else {
        tile.state = "failed";
        tile.reason = result.detail.empty() ? tile.outcome : result.detail;
        tile.lastFailure = tile.reason;
    }
    Send(i);
    // The unit as the log records it (station/UnitLog.h).
    const UnitRecord record =
        UnitRecordOf(result, tally.name, result.unit, m_image.file, m_image.sha256);
    m_store.AddUnit(UnitJson(++m_nLastEntry, UnitRecordLine(record)));
}

void CPageFeed::UnavailableKind(std::size_t i, Unavailability kind) {
    if (i < m_tiles.size())
        m_tiles[i].kind = kind;
}

void CPageFeed::Unavailable(std::size_t i, const std::string& reason) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    tile.state = "unavailable";
    tile.text =
        Turkish(StationTextOf(tile.kind == Unavailability::Absent ? StationTextId::PortAbsent
                                                                  : StationTextId::PortRefused));
    tile.reason = reason;
    tile.done = 0;
    Send(i);
}

void CPageFeed::LineStopped(std::size_t i) {
    if (i >= m_tiles.size())
        return;
    Tile& tile = m_tiles[i];
    tile.state = "stopped";
    tile.text = Turkish(StationTextOf(StationTextId::Stopped));
    tile.reason = "stopped";
    Send(i);
}

void CPageFeed::FileChanged(const std::string& file) {
    m_fileChanged = file + " changed on disk; the station serves the image it read at its start";
    SendHeader();
}

void CPageFeed::Refused(TextId text, const std::string& line, int) {
    m_refused = Turkish(TextOf(text)) + " " + line;
    SendHeader();
}

void CPageFeed::Summary(const RunSummary& summary) {
    m_store.SetEnded(Body(CJsonLine()
                              .Add("status", summary.status)
                              .AddSeconds("seconds", summary.seconds)
                              .Add("at", static_cast<std::int64_t>(std::time(nullptr)))));
}
