#include "Tile.h"

#include "base/RampColours.h"
#include "framework/Text.h"
#include "station/StationTexts.h"

#include <algorithm>
#include <commctrl.h>

namespace {
// The loader's bar (base/RampColours.h), so that a tile looks like the loader.
constexpr COLORREF ColourOf(RampRgb c) {
    return RGB(c.r, c.g, c.b);
}
constexpr COLORREF kRampStart = ColourOf(kRampStartRgb);
constexpr COLORREF kRampEnd = ColourOf(kRampEndRgb);
constexpr COLORREF kRampText = ColourOf(kRampTextRgb);
constexpr COLORREF kStartCaptionColour = RGB(155, 0, 0);
constexpr COLORREF kStopCaptionColour = 0x00FF0000;
constexpr int kPortListHeight = 240;

void Destroy(CWnd& control) {
    if (HWND hWnd = control.UnsubclassWindow())
        ::DestroyWindow(hWnd);
}
} // namespace

CTileControls::~CTileControls() {
    for (CWnd* control : {static_cast<CWnd*>(&m_tally), static_cast<CWnd*>(&m_status),
                          static_cast<CWnd*>(&m_progress), static_cast<CWnd*>(&m_button),
                          static_cast<CWnd*>(&m_port), static_cast<CWnd*>(&m_frame)})
        Destroy(*control);
}

HWND CTileControls::Made(HWND parent, const wchar_t* cls, DWORD style, DWORD exStyle, int x, int y,
                         int w, int h, int id, HFONT font) {
    HWND hWnd = ::CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                  parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return hWnd;
}

void CTileControls::Create(HWND parent, std::size_t tile, int x, int y, HFONT font) {
    m_frame.SubclassWindow(Made(parent, L"BUTTON", BS_GROUPBOX, 0, x, y, kTileWidth, kTileHeight,
                                TileControlId(tile, kTileFrameOffset), font));
    m_port.SubclassWindow(Made(parent, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                               WS_EX_STATICEDGE, x + 8, y + 16, 90, kPortListHeight,
                               TileControlId(tile, kTilePortOffset), font));
    m_button.SubclassWindow(Made(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, x + 106, y + 13,
                                 86, 26, TileControlId(tile, kTileButtonOffset), font));
    m_progress.SubclassWindow(Made(parent, PROGRESS_CLASSW, 0, WS_EX_STATICEDGE, x + 8, y + 46,
                                   kTileWidth - 16, 20, TileControlId(tile, kTileProgressOffset),
                                   font));
    m_status.SubclassWindow(Made(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, x + 8, y + 70,
                                 kTileWidth - 16, 16, TileControlId(tile, kTileStatusOffset),
                                 font));
    m_tally.SubclassWindow(Made(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, x + 8, y + 90,
                                kTileWidth - 16, 16, TileControlId(tile, kTileTallyOffset), font));
    m_progress.SetRange(0, 100);
    m_progress.m_bShowPercent = 1;
    m_progress.m_clrStart = kRampStart;
    m_progress.m_clrEnd = kRampEnd;
    m_progress.m_clrText = kRampText;
    m_progress.m_bContrastText = TRUE;
    SetRunning(false);
    SetTally(0, 0);
}

void CTileControls::SetPorts(const std::vector<std::string>& ports,
                             const std::vector<std::string>& listed, const std::string& port) {
    m_ports = ports;
    ::SendMessageW(m_port.m_hWnd, CB_RESETCONTENT, 0, 0);
    int selected = -1;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const bool present = std::find(listed.begin(), listed.end(), ports[i]) != listed.end();
        const std::string shown =
            present ? ports[i] : StationText(StationTextId::PortNotListed, {ports[i]});
        ::SendMessageW(m_port.m_hWnd, CB_INSERTSTRING, i,
                       reinterpret_cast<LPARAM>(Widen(shown.c_str()).c_str()));
        if (ports[i] == port)
            selected = static_cast<int>(i);
    }
    m_port.SetCurSel(selected);
}

std::string CTileControls::SelectedPort() const {
    const int selected = m_port.GetCurSel();
    if (selected < 0 || static_cast<std::size_t>(selected) >= m_ports.size())
        return {};
    return m_ports[static_cast<std::size_t>(selected)];
}

void CTileControls::SetRunning(bool running) {
    m_button.m_clrText = running ? kStopCaptionColour : kStartCaptionColour;
    m_button.SetWindowText(StationTextOf(running ? StationTextId::Stop : StationTextId::Start));
    ::EnableWindow(m_port.m_hWnd, !running);
    m_button.Invalidate(FALSE);
}

void CTileControls::SetStatus(const char* text) {
    m_status.SetWindowText(text);
}

void CTileControls::SetTally(int loaded, int failed) {
    m_tally.SetWindowText(
        StationText(StationTextId::Tally, {std::to_string(loaded), std::to_string(failed)})
            .c_str());
}

void CTileControls::SetPercent(int percent) {
    if (percent == m_nPercent)
        return;
    m_nPercent = percent;
    m_progress.SetPos(percent);
}
