// The tiles of the station window: adding and removing them, their ports,
// starting and stopping their lines, and what each line reports.
#include "StationDlg.h"

#include "TilePorts.h"
#include "base/win32/WinText.h"
#include "protocol/Texts.h"
#include "station/StationTexts.h"

CTile::~CTile() {
    if (m_line)
        m_line->StopNow(m_dlg.Now());
}

void CTile::Waiting() {
    m_bOpened = true;
    if (!m_bShowingEnd)
        m_controls.SetStatus(TextOf(TextId::WaitingForDevice));
}

// The reason in the tile's words: a port not there, one that cannot be
// opened (another program has it, or the system refuses it), or a log that
// cannot take the unit's record.
// The last unit's end stays until the next unit begins: its reason is what
// the operator needs, the port's absence shows again at the next start.
void CTile::Unavailable(Unavailability kind, const std::string&) {
    m_controls.SetPercent(0);
    if (m_bShowingEnd)
        return;
    const StationTextId text = kind == Unavailability::Absent    ? StationTextId::PortAbsent
                               : kind == Unavailability::Refused ? StationTextId::PortRefused
                                                                 : StationTextId::LogNotWritten;
    m_controls.SetStatus(StationTextOf(text));
}

std::string CTile::HeldBack() {
    return m_dlg.LogHoldsBack() ? std::string("the results log cannot take more records")
                                : std::string();
}

// Once a unit has ended, its end stays until the next receiver starts: a try
// whose line fails before that (its port gone again) began no unit.
void CTile::Text(TextId text) {
    if (text == TextId::TransferStarted)
        m_bShowingEnd = false;
    if (!m_bShowingEnd)
        m_controls.SetStatus(TextOf(text));
}

// Counted here, across the tile's runs (each Start is a line of its own).
void CTile::UnitEnded(const UnitResult& result, const DeviceTally&, double) {
    if (result.outcome == LoadOutcome::Completed)
        ++m_nLoaded;
    else
        ++m_nFailed;
    m_controls.SetTally(m_nLoaded, m_nFailed);
    m_controls.SetPercent(0);
    const std::optional<TextId> end =
        result.started ? EndTextOf(result.outcome) : EndTextBeforeStart(result.outcome);
    if (end)
        m_controls.SetStatus(TextOf(*end));
    else
        m_controls.SetStatus(StationTextOf(StationTextId::Stopped));
    m_bShowingEnd = true;
    m_dlg.RecordUnit(*this, result);
}

void CTile::Stopped() {
    m_controls.SetRunning(false);
    m_controls.SetPercent(0);
    if (!m_bShowingEnd)
        m_controls.SetStatus(StationTextOf(StationTextId::Stopped));
    m_bShowingEnd = false;
    m_dlg.TileStopped();
}

void CStationDlg::RecordUnit(const CTile& tile, const UnitResult& result) {
    if (result.outcome == LoadOutcome::Completed)
        m_bAnyLoaded = true;
    else
        m_failureOrder.push_back(ExitStatusOf(result.outcome));
    if (!m_log)
        return;
    m_log->Write(UnitRecordOf(result, tile.m_port, tile.m_nLoaded + tile.m_nFailed,
                              Utf8FromWide(m_filePath), m_sha256));
}

bool CStationDlg::AddTile(const std::string& port) {
    if (m_tiles.size() >= kMaxTiles)
        return false;
    std::vector<std::string> taken;
    for (const auto& tile : m_tiles)
        taken.push_back(tile->m_port);
    const std::size_t i = m_tiles.size();
    auto tile = std::make_unique<CTile>(*this, i);
    tile->m_port = PortFreeForTile(taken, i, port) ? port : std::string();
    tile->m_controls.Create(m_hWnd, i);
    tile->m_controls.SetFonts(m_hFont, m_hPercentFont);
    tile->m_controls.SetPorts(m_ports, m_systemPorts, tile->m_port);
    m_tiles.push_back(std::move(tile));
    LayOut();
    return true;
}

bool CStationDlg::RemoveTile() {
    if (m_tiles.size() <= 1 || m_tiles.back()->Running())
        return false;
    m_tiles.pop_back();
    LayOut();
    SaveSettings();
    return true;
}

void CStationDlg::OnAddTile() {
    std::vector<std::string> taken;
    for (const auto& tile : m_tiles)
        taken.push_back(tile->m_port);
    if (AddTile(FirstFreePort(m_systemPorts, taken)))
        SaveSettings();
}

bool CStationDlg::OnTileCommand(WPARAM wParam) {
    const int id = LOWORD(wParam);
    if (id < kTileFirstId || id >= kTileFirstId + static_cast<int>(kMaxTiles) * kTileIdStep)
        return false;
    const std::size_t i = static_cast<std::size_t>((id - kTileFirstId) / kTileIdStep);
    if (i >= m_tiles.size())
        return false;
    const int offset = (id - kTileFirstId) % kTileIdStep;
    if (offset == kTileButtonOffset && HIWORD(wParam) == BN_CLICKED) {
        if (m_tiles[i]->Running())
            StopTile(i);
        else
            StartTile(i);
        return true;
    }
    if (offset == kTilePortOffset && HIWORD(wParam) == CBN_SELCHANGE) {
        OnTilePortChanged(i);
        return true;
    }
    return false;
}

// One port serves one tile: a port another tile has is refused.
void CStationDlg::OnTilePortChanged(std::size_t i) {
    CTile& tile = *m_tiles[i];
    const std::string port = tile.m_controls.SelectedPort();
    std::vector<std::string> taken;
    for (const auto& other : m_tiles)
        taken.push_back(other->m_port);
    if (tile.Running() || !PortFreeForTile(taken, i, port)) {
        tile.m_controls.SetPorts(m_ports, m_systemPorts, tile.m_port);
        ShowStatus(StationTextOf(StationTextId::PortInOtherTile));
        return;
    }
    tile.m_port = port;
    SaveSettings();
}

void CStationDlg::StartTile(std::size_t i) {
    CTile& tile = *m_tiles[i];
    if (tile.Running())
        return;
    if (!m_image.file) {
        ShowStatus(TextOf(TextId::ChooseFile));
        return;
    }
    if (tile.m_port.empty()) {
        ShowStatus(StationTextOf(StationTextId::NoPortChosen));
        return;
    }
    // No unit without its record: a log that could not be opened is tried
    // again at each start.
    const bool logOpen = m_log && m_log->Open();
    ShowLog();
    if (!logOpen) {
        ShowStatus(StationTextOf(StationTextId::LogNotOpened));
        return;
    }
    tile.m_line.reset();
    tile.m_line = std::make_unique<CStationLine>(tile.m_port, true, static_cast<IWaker&>(*this),
                                                 tile.Events());
    tile.m_controls.SetRunning(true);
    tile.m_bEverStarted = true;
    if (!m_bTimerOn) {
        SetTimer(kWatchdogTimerId, kWatchdogPeriodMs);
        m_bTimerOn = true;
    }
    tile.m_line->Start(m_image, m_nBaud, Now());
    UpdateIdleControls(); // the line runs only once started
}

void CStationDlg::StopTile(std::size_t i) {
    if (m_tiles[i]->m_line)
        m_tiles[i]->m_line->Stop();
}

void CStationDlg::StartAll() {
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        StartTile(i);
}

void CStationDlg::StopAll() {
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        StopTile(i);
}
