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
constexpr int kTileWidth = 200;
constexpr int kTileHeight = 112;
// The window's layout: tiles in rows of four below the header.
constexpr int kMargin = 8;
constexpr int kTileColumns = 4;
constexpr int kTilesTop = 94;
constexpr int kClientWidth = kMargin + kTileColumns * (kTileWidth + kMargin);

constexpr int TileControlId(std::size_t tile, int offset) {
    return kTileFirstId + static_cast<int>(tile) * kTileIdStep + offset;
}

class CTileControls {
public:
    CTileControls() = default;
    ~CTileControls();
    CTileControls(const CTileControls&) = delete;
    CTileControls& operator=(const CTileControls&) = delete;

    // Made at (x, y) in parent's client area, in parent's font.
    void Create(HWND parent, std::size_t tile, int x, int y, HFONT font);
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
    HWND Made(HWND parent, const wchar_t* cls, DWORD style, DWORD exStyle, int x, int y, int w,
              int h, int id, HFONT font);

    CWnd m_frame;
    CComboBox m_port;
    COvalButton m_button;
    CRampProgressCtrl m_progress;
    CWnd m_status;
    CWnd m_tally;
    std::vector<std::string> m_ports;
    int m_nPercent = -1;
};
