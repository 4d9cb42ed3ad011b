// The controls of one tile of the station window, made in code inside the
// window: a frame, the port chooser, the oval Start/Stop button, the ramp
// bar with its percent, the status line and the tally. Each control's id is
// the tile's base id plus its offset, so that a test reads a tile's texts
// by id. User-interface thread only.
#pragma once

#include "controls/OvalButton.h"
#include "controls/RampProgressCtrl.h"
#include "framework/Controls.h"

#include <string>
#include <vector>

enum : int {
    kTileFirstId = 2000,
    kTileIdStep = 10,
    kTilePortOffset = 0,
    kTileButtonOffset = 1,
    kTileProgressOffset = 2,
    kTileStatusOffset = 3,
    kTileTallyOffset = 4,
    kTileFrameOffset = 5,
};
// The window's layout: up to four tiles a row below the header.
constexpr int kTileColumns = 4;

// A tile's sizes at one DPI: the design's (at 96 DPI) scaled, and wider or
// taller where the font's texts need it (the status on two lines).
struct TileGeometry {
    int width = 0, height = 0;
    int pad = 0; // inside the frame
    int portTop = 0, portWidth = 0, portListHeight = 0;
    int buttonTop = 0, buttonWidth = 0, buttonHeight = 0;
    int barTop = 0, barHeight = 0;
    int statusTop = 0, statusHeight = 0;
    int tallyTop = 0, tallyHeight = 0;
};
TileGeometry TileGeometryFor(UINT dpi, HFONT font, const std::vector<std::string>& portEntries);
// A port as its tile's list shows it: marked as not present when the
// system does not list it.
std::string PortEntry(const std::string& port, const std::vector<std::string>& listed);

constexpr int TileControlId(std::size_t tile, int offset) {
    return kTileFirstId + static_cast<int>(tile) * kTileIdStep + offset;
}

class CTileControls {
public:
    CTileControls() = default;
    ~CTileControls();
    CTileControls(const CTileControls&) = delete;
    CTileControls& operator=(const CTileControls&) = delete;

    // Made in parent's client area, then placed by Place.
    void Create(HWND parent, std::size_t tile);
    // At (x, y) in the parent's client area.
    void Place(int x, int y, const TileGeometry& geometry);
    // The controls' font, and the percent's on the bar; the caller keeps them.
    void SetFonts(HFONT font, HFONT percentFont);
    // The chooser's list: ports, with port selected (none when empty); a
    // port not in listed (the system's) is marked as not present.
    void SetPorts(const std::vector<std::string>& ports, const std::vector<std::string>& listed,
                  const std::string& port);
    std::string SelectedPort() const;
    void SetRunning(bool running);
    void SetStatus(const char* text);
    void SetTally(int loaded, int failed);
    void SetPercent(int percent);

private:
    HWND Made(HWND parent, const wchar_t* cls, DWORD style, DWORD exStyle, int id);

    CWnd m_frame;
    CComboBox m_port;
    COvalButton m_button;
    CRampProgressCtrl m_progress;
    CWnd m_status;
    CWnd m_tally;
    std::vector<std::string> m_ports;
    int m_nPercent = -1;
};
