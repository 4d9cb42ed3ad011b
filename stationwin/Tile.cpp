#include "Tile.h"

#include "StationFonts.h"
#include "WindowDpi.h"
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

HWND CTileControls::Made(HWND parent, const wchar_t* cls, DWORD style, DWORD exStyle, int id) {
    // The oval button takes its shape from its first size: a pill's.
    return ::CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 86, 26, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
}

void CTileControls::Create(HWND parent, std::size_t tile) {
    m_frame.SubclassWindow(
        Made(parent, L"BUTTON", BS_GROUPBOX, 0, TileControlId(tile, kTileFrameOffset)));
    m_port.SubclassWindow(Made(parent, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                               WS_EX_STATICEDGE, TileControlId(tile, kTilePortOffset)));
    m_button.SubclassWindow(Made(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0,
                                 TileControlId(tile, kTileButtonOffset)));
    m_progress.SubclassWindow(Made(parent, PROGRESS_CLASSW, 0, WS_EX_STATICEDGE,
                                   TileControlId(tile, kTileProgressOffset)));
    m_status.SubclassWindow(
        Made(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, TileControlId(tile, kTileStatusOffset)));
    m_tally.SubclassWindow(
        Made(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, TileControlId(tile, kTileTallyOffset)));
    m_progress.SetRange(0, 100);
    m_progress.m_bShowPercent = 1;
    m_progress.m_clrStart = kRampStart;
    m_progress.m_clrEnd = kRampEnd;
    m_progress.m_clrText = kRampText;
    m_progress.m_bContrastText = TRUE;
    SetRunning(false);
    SetTally(0, 0);
}

void CTileControls::Place(int x, int y, const TileGeometry& g) {
    const int inner = g.width - 2 * g.pad;
    const struct {
        HWND hWnd;
        int x, y, w, h;
    } placed[] = {
        {m_frame.m_hWnd, x, y, g.width, g.height},
        {m_port.m_hWnd, x + g.pad, y + g.portTop, g.portWidth, g.portListHeight},
        {m_button.m_hWnd, x + g.width - g.pad - g.buttonWidth, y + g.buttonTop, g.buttonWidth,
         g.buttonHeight},
        {m_progress.m_hWnd, x + g.pad, y + g.barTop, inner, g.barHeight},
        {m_status.m_hWnd, x + g.pad, y + g.statusTop, inner, g.statusHeight},
        {m_tally.m_hWnd, x + g.pad, y + g.tallyTop, inner, g.tallyHeight},
    };
    for (const auto& p : placed)
        ::SetWindowPos(p.hWnd, nullptr, p.x, p.y, p.w, p.h, SWP_NOZORDER | SWP_NOACTIVATE);
    m_button.Reshape();
}

void CTileControls::SetFonts(HFONT font, HFONT percentFont) {
    for (CWnd* control :
         {static_cast<CWnd*>(&m_frame), static_cast<CWnd*>(&m_port), static_cast<CWnd*>(&m_button),
          static_cast<CWnd*>(&m_status), static_cast<CWnd*>(&m_tally)})
        ::SendMessageW(control->m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    m_progress.m_hPercentFont = percentFont;
    m_progress.Invalidate(FALSE);
}

std::string PortEntry(const std::string& port, const std::vector<std::string>& listed) {
    const bool present = std::find(listed.begin(), listed.end(), port) != listed.end();
    return present ? port : StationText(StationTextId::PortNotListed, {port});
}

TileGeometry TileGeometryFor(UINT dpi, HFONT font, const std::vector<std::string>& portEntries) {
    const auto px = [dpi](int atDesignDpi) { return ScaledToDpi(atDesignDpi, dpi); };
    const CFontMeasure text(font);
    const int line = text.LineHeight();
    TileGeometry g;
    g.pad = px(8);
    g.portTop = px(16);
    // The list as wide as its widest entry.
    int widestEntry = 0;
    for (const std::string& entry : portEntries)
        widestEntry = std::max(widestEntry, text.Width(entry.c_str()));
    g.portWidth = std::max(px(90), widestEntry + SystemMetricForDpi(SM_CXVSCROLL, dpi) + px(10));
    g.portListHeight = px(kPortListHeight);
    g.buttonTop = px(13);
    g.buttonHeight = std::max(px(26), line + px(10));
    const int caption = std::max(text.Width(StationTextOf(StationTextId::Start)),
                                 text.Width(StationTextOf(StationTextId::Stop)));
    g.buttonWidth = std::max(px(86), PillWidthFor(caption, g.buttonHeight));
    const int tally = text.Width(StationText(StationTextId::Tally, {"99999", "99999"}).c_str());
    const int inner = std::max({px(184), g.portWidth + px(8) + g.buttonWidth, tally});
    g.width = inner + 2 * g.pad;
    g.barTop = g.buttonTop + g.buttonHeight + px(7);
    g.barHeight = std::max(px(20), line + px(4));
    // The longest texts (the wait for a receiver) take two lines.
    g.statusTop = g.barTop + g.barHeight + px(4);
    g.statusHeight = 2 * line;
    g.tallyTop = g.statusTop + g.statusHeight + px(2);
    g.tallyHeight = line;
    g.height = g.tallyTop + g.tallyHeight + px(6);
    return g;
}

void CTileControls::SetPorts(const std::vector<std::string>& ports,
                             const std::vector<std::string>& listed, const std::string& port) {
    m_ports = ports;
    ::SendMessageW(m_port.m_hWnd, CB_RESETCONTENT, 0, 0);
    int selected = -1;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ::SendMessageW(
            m_port.m_hWnd, CB_INSERTSTRING, i,
            reinterpret_cast<LPARAM>(Widen(PortEntry(ports[i], listed).c_str()).c_str()));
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
