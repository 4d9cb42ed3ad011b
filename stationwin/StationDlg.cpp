#include "StationDlg.h"

#include "FileHeader.h"
#include "StationFonts.h"
#include "StationIds.h"
#include "StationSettings.h"
#include "TilePorts.h"
#include "WindowDpi.h"
#include "base/win32/WinText.h"
#include "framework/App.h"
#include "framework/Text.h"
#include "protocol/Texts.h"
#include "settings/SettingsFile.h"
#include "station/StationTexts.h"

#include <algorithm>
#include <chrono>
#include <commctrl.h>

namespace {
// A transfer thread's wake, coalesced: one posted at a time.
constexpr UINT WM_STATION_WAKE = WM_APP + 1;
// The results log could not be written.
constexpr UINT WM_STATION_LOG_FAILED = WM_APP + 2;
// Sent by Windows 8.1 and later, past the headers' Vista.
constexpr UINT WM_DPICHANGED_ = 0x02E0;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CStationDlg::CStationDlg(StationCommandLine commandLine, CWnd* pParent)
    : CDialog(IDD_STATION_DIALOG, pParent), m_commandLine(std::move(commandLine)),
      m_startSec(SteadySeconds()) {
    m_hIcon = ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_STATION_ICON));
}

CStationDlg::~CStationDlg() {
    for (auto& tile : m_tiles)
        if (tile->m_line)
            tile->m_line->StopNow(Now());
    m_tiles.clear();
    for (HFONT font : {m_hFont, m_hPercentFont})
        if (font)
            ::DeleteObject(font);
}

double CStationDlg::Now() const {
    return SteadySeconds() - m_startSec;
}

// clang-format off
BEGIN_MESSAGE_MAP(CStationDlg, CDialog)
    ON_BN_CLICKED(IDC_ST_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_ST_START_ALL, StartAll)
    ON_BN_CLICKED(IDC_ST_STOP_ALL, StopAll)
    ON_BN_CLICKED(IDC_ST_ADD, OnAddTile)
    ON_BN_CLICKED(IDC_ST_REMOVE, OnRemoveTile)
    ON_CBN_SELCHANGE(IDC_ST_SPEED, OnSpeedChanged)
    ON_WM_TIMER()
    ON_WM_DROPFILES()
    ON_MESSAGE(WM_STATION_WAKE, OnWake)
    ON_MESSAGE(WM_STATION_LOG_FAILED, OnLogFailed)
    ON_WM_QUERYENDSESSION()
    ON_WM_ENDSESSION()
    ON_MESSAGE(WM_DPICHANGED_, OnDpiChanged)
    if (message == WM_COMMAND && OnTileCommand(wParam)) {
        lResult = 0;
        return TRUE;
    }
END_MESSAGE_MAP()
// clang-format on

BOOL CStationDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    DragAcceptFiles(TRUE);
    LeaveDpiChangesToDialog(m_hWnd);
    CreateHeader();
    ApplyDpi(DpiOfWindow(m_hWnd));

    const StationSettings settings = ReadStationSettings(kSettingsFilePath);
    m_nBaud = IsLineSpeed(settings.baud) ? static_cast<unsigned>(settings.baud) : kDefaultLineSpeed;
    m_speed.SetCurSel(IndexOfLineSpeed(m_nBaud));

    m_systemPorts = SystemComPorts();
    m_ports = m_systemPorts;
    std::vector<std::string> wanted =
        m_commandLine.Automated() ? m_commandLine.devices : settings.ports;
    for (const std::string& port : wanted)
        if (!port.empty())
            m_ports.push_back(port); // named, though the system may not list it
    SortComPorts(m_ports);
    for (const std::string& port : wanted)
        if (m_tiles.size() < kMaxTiles)
            AddTile(port);
    if (m_tiles.empty())
        AddTile(FirstFreePort(m_systemPorts, {}));

    m_log = std::make_unique<CResultsLog>(kDefaultResultsLog, m_hWnd, WM_STATION_LOG_FAILED);
    ShowLog();
    if (!m_log->IsOpen()) {
        // As qpkload --log: automation loads no unit that it cannot record.
        if (m_commandLine.Automated()) {
            m_refusal = "cannot open the results log " + m_log->Path() + ": " + m_log->Problem();
            EndDialog(kExitUsage);
            return TRUE;
        }
        ShowStatus(StationTextOf(StationTextId::LogNotOpened));
    } else {
        // The loader's way: the caption is the maker's, the title in the status line.
        ShowStatus(StationTextOf(StationTextId::Title));
    }
    if (!m_commandLine.file.empty())
        ChooseFile(m_commandLine.file);
    if (m_commandLine.Automated()) {
        // As qpkload's station: a file it cannot serve ends the run with 12,
        // and the status line keeps why.
        if (!m_image.file)
            m_failureOrder.push_back(ExitStatusOf(LoadOutcome::FileUnreadable));
        else
            StartAll();
    }
    return TRUE;
}

void CStationDlg::CreateHeader() {
    struct Made {
        CWnd& control;
        const wchar_t* cls;
        DWORD style;
        int id;
        const char* text;
    };
    const Made made[] = {
        {m_header, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_NOTIFY, IDC_ST_HEADER,
         StationTextOf(StationTextId::NoFile)},
        {m_btnBrowse, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_BROWSE,
         StationTextOf(StationTextId::Browse)},
        {m_speedLabel, L"STATIC", SS_RIGHT, IDC_ST_SPEED_LABEL,
         StationTextOf(StationTextId::Speed)},
        {m_speed, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_ST_SPEED, ""},
        {m_btnStartAll, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_START_ALL,
         StationTextOf(StationTextId::StartAll)},
        {m_btnStopAll, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_STOP_ALL,
         StationTextOf(StationTextId::StopAll)},
        {m_btnAdd, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_ADD,
         StationTextOf(StationTextId::AddTile)},
        {m_btnRemove, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_REMOVE,
         StationTextOf(StationTextId::RemoveTile)},
        {m_status, L"STATIC", SS_LEFT | SS_NOPREFIX, IDC_ST_STATUS, ""},
        {m_logLine, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IDC_ST_LOG, ""},
    };
    for (const Made& m : made) {
        // Placed by LayOut; an oval button takes its shape from its first
        // size, a pill's.
        HWND hWnd = ::CreateWindowExW(
            m.cls == std::wstring(L"COMBOBOX") ? WS_EX_STATICEDGE : 0, m.cls, Widen(m.text).c_str(),
            WS_CHILD | WS_VISIBLE | m.style, 0, 0, 100, 26, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(m.id)), AfxGetInstanceHandle(), nullptr);
        m.control.SubclassWindow(hWnd);
    }
    m_btnStartAll.m_clrText = RGB(155, 0, 0);
    for (const std::uint32_t baud : kLineSpeeds)
        m_speed.AddString(std::to_string(baud).c_str());

    // The header's tooltip: the whole path of the file that the line may
    // shorten.
    m_hTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                               AfxGetInstanceHandle(), nullptr);
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_header.m_hWnd);
    std::wstring none = Widen(StationTextOf(StationTextId::NoFile));
    tool.lpszText = none.data();
    ::SendMessageW(m_hTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CStationDlg::ApplyDpi(UINT dpi) {
    m_nDpi = dpi;
    HFONT replaced[] = {m_hFont, m_hPercentFont};
    m_hFont = MakeStationFont(dpi, false);
    m_hPercentFont = MakeStationFont(dpi, true);
    for (CWnd* control : {&m_header, &m_status, &m_logLine, &m_speedLabel,
                          static_cast<CWnd*>(&m_speed), static_cast<CWnd*>(&m_btnBrowse),
                          static_cast<CWnd*>(&m_btnStartAll), static_cast<CWnd*>(&m_btnStopAll),
                          static_cast<CWnd*>(&m_btnAdd), static_cast<CWnd*>(&m_btnRemove)})
        ::SendMessageW(control->m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
    ::SendMessageW(m_hTip, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
    ::SendMessageW(m_hTip, TTM_SETMAXTIPWIDTH, 0, ScaledToDpi(600, dpi));
    for (auto& tile : m_tiles)
        tile->m_controls.SetFonts(m_hFont, m_hPercentFont);
    for (HFONT font : replaced)
        if (font)
            ::DeleteObject(font);
    LayOut();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Windows moves the window to another monitor's DPI: the rectangle it
// suggests keeps the window where the user put it, at the size it will have.
LRESULT CStationDlg::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    if (const RECT* suggested = reinterpret_cast<const RECT*>(lParam))
        SetWindowPos(nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyDpi(HIWORD(wParam));
    return 0;
}

// The window's layout at its DPI: the design's sizes (at 96 DPI) scaled, a
// control wider where its text needs it; the tiles in as many columns (up
// to four) as the monitor's width holds, the status below the buttons when
// it does not fit beside them; the window grows and shrinks with its rows.
void CStationDlg::LayOut() {
    const UINT dpi = m_nDpi;
    const auto px = [dpi](int atDesignDpi) { return ScaledToDpi(atDesignDpi, dpi); };
    const CFontMeasure text(m_hFont);
    const int line = text.LineHeight();
    const int margin = px(8);
    const int gap = px(8);
    const int rowHeight = std::max(px(26), line + px(10));
    const auto pillWidth = [&](int atDesignDpi, StationTextId caption) {
        return std::max(px(atDesignDpi),
                        PillWidthFor(text.Width(StationTextOf(caption)), rowHeight));
    };
    const int browseWidth = pillWidth(56, StationTextId::Browse);
    const int speedLabelWidth = text.Width(StationTextOf(StationTextId::Speed)) + px(6);
    const int scrollWidth = SystemMetricForDpi(SM_CXVSCROLL, dpi);
    const int speedWidth = std::max(px(100), text.Width("115200") + scrollWidth + px(12));
    struct Button {
        COvalButton& button;
        int width;
    } buttons[] = {{m_btnStartAll, pillWidth(130, StationTextId::StartAll)},
                   {m_btnStopAll, pillWidth(130, StationTextId::StopAll)},
                   {m_btnAdd, pillWidth(110, StationTextId::AddTile)},
                   {m_btnRemove, pillWidth(110, StationTextId::RemoveTile)}};
    int buttonsRight = margin - gap;
    for (const Button& b : buttons)
        buttonsRight += gap + b.width;
    const int statusGap = px(10);
    const int statusLeast = px(200);
    const int firstRowLeast = margin + px(200) + px(12) + browseWidth + gap + speedLabelWidth +
                              px(6) + speedWidth + margin;

    // The widest client area the monitor holds.
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectForDpi(frame, style, exStyle, dpi);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const int widest = (monitor.rcWork.right - monitor.rcWork.left) - (frame.right - frame.left);

    std::vector<std::string> portEntries;
    for (const std::string& port : m_ports)
        portEntries.push_back(PortEntry(port, m_systemPorts));
    m_tileGeometry = TileGeometryFor(dpi, m_hFont, portEntries);
    const int tileStep = m_tileGeometry.width + margin;
    int columns = kTileColumns;
    while (columns > 1 && margin + columns * tileStep > widest)
        --columns;
    int clientWidth = std::max({margin + columns * tileStep, firstRowLeast, buttonsRight + margin});
    const bool statusBeside =
        buttonsRight + statusGap + statusLeast + margin <= std::max(clientWidth, widest);
    if (statusBeside)
        clientWidth = std::max(clientWidth, buttonsRight + statusGap + statusLeast + margin);

    const auto place = [](CWnd& control, int x, int y, int w, int h) {
        ::SetWindowPos(control.m_hWnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // First row: the file, Browse, the speed.
    const int firstRow = px(5);
    const int lineTop = firstRow + (rowHeight - line) / 2;
    const int speedX = clientWidth - margin - speedWidth;
    place(m_speed, speedX, firstRow + px(2), speedWidth, px(120) + rowHeight);
    const int labelX = speedX - px(6) - speedLabelWidth;
    place(m_speedLabel, labelX, lineTop, speedLabelWidth, line + px(2));
    const int browseX = labelX - gap - browseWidth;
    place(m_btnBrowse, browseX, firstRow, browseWidth, rowHeight);
    m_btnBrowse.Reshape();
    place(m_header, margin, lineTop, browseX - px(12) - margin, line + px(2));
    // Second row: the buttons for every tile and the status.
    const int secondRow = firstRow + rowHeight + px(7);
    int x = margin;
    for (const Button& b : buttons) {
        place(b.button, x, secondRow, b.width, rowHeight);
        b.button.Reshape();
        x += b.width + gap;
    }
    const int statusHeight = 2 * line;
    int logTop = 0;
    if (statusBeside) {
        const int statusX = buttonsRight + statusGap;
        place(m_status, statusX, secondRow + (rowHeight - statusHeight) / 2,
              clientWidth - margin - statusX, statusHeight);
        logTop = secondRow + std::max(rowHeight, statusHeight) + px(6);
    } else {
        place(m_status, margin, secondRow + rowHeight + px(4), clientWidth - 2 * margin,
              statusHeight);
        logTop = secondRow + rowHeight + px(4) + statusHeight + px(6);
    }
    place(m_logLine, margin, logTop, clientWidth - 2 * margin, line + px(3));

    const int tilesTop = logTop + line + px(3) + px(6);
    const int tileRowStep = m_tileGeometry.height + margin;
    const int tiles = static_cast<int>(m_tiles.size());
    for (int i = 0; i < tiles; ++i)
        m_tiles[static_cast<std::size_t>(i)]->m_controls.Place(
            margin + (i % columns) * tileStep, tilesTop + (i / columns) * tileRowStep,
            m_tileGeometry);
    const int rows = tiles == 0 ? 1 : (tiles + columns - 1) / columns;
    RECT rc = {0, 0, clientWidth, tilesTop + rows * tileRowStep};
    AdjustWindowRectForDpi(rc, style, exStyle, dpi);
    SetWindowPos(nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowHeader();
}

// A name too long for the line loses its middle: the size and the hash
// stay, and the tooltip has the whole path.
void CStationDlg::ShowHeader() {
    if (m_filePath.empty()) {
        m_header.SetWindowText(StationTextOf(StationTextId::NoFile));
    } else {
        RECT rc = {};
        m_header.GetClientRect(&rc);
        const CFontMeasure text(m_hFont);
        const std::wstring line =
            FileHeaderLineWithin(m_filePath, m_nFileSize, m_sha256, rc.right,
                                 [&text](const std::wstring& shown) { return text.Width(shown); });
        ::SetWindowTextW(m_header.m_hWnd, line.c_str());
    }
    std::wstring tip =
        m_filePath.empty() ? Widen(StationTextOf(StationTextId::NoFile)) : m_filePath;
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_header.m_hWnd);
    tool.lpszText = tip.data();
    ::SendMessageW(m_hTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CStationDlg::ShowStatus(const char* text) {
    m_status.SetWindowText(text);
}

// Where the results go, or that they cannot, and why not when the log
// could not be opened (the system's words).
void CStationDlg::ShowLog() {
    const bool writable = m_log && m_log->Writable();
    std::wstring line =
        Widen(StationTextOf(writable ? StationTextId::LogShown : StationTextId::LogNotWritten)) +
        WideFromUtf8(m_log ? m_log->Path() : std::string(kDefaultResultsLog));
    if (m_log && !m_log->IsOpen())
        line += L" (" + WideFromUtf8(m_log->Problem()) + L")";
    ::SetWindowTextW(m_logLine.m_hWnd, line.c_str());
}

LRESULT CStationDlg::OnLogFailed(WPARAM, LPARAM) {
    ShowLog();
    return 0;
}

void CStationDlg::SaveSettings() {
    // A run for automation leaves what the user chose as it was.
    if (m_commandLine.Automated())
        return;
    StationSettings settings;
    for (const auto& tile : m_tiles)
        settings.ports.push_back(tile->m_port);
    settings.baud = static_cast<int>(m_nBaud);
    WriteStationSettings(kSettingsFilePath, settings);
}

void CStationDlg::OnSpeedChanged() {
    // The running lines keep the speed they started with, and so does the list.
    if (AnyRunning()) {
        m_speed.SetCurSel(IndexOfLineSpeed(m_nBaud));
        return;
    }
    m_nBaud = LineSpeedOfIndex(m_speed.GetCurSel());
    SaveSettings();
}

// While a tile runs, the file, the speed and the set of tiles stay as they are.
void CStationDlg::UpdateIdleControls() {
    const BOOL idle = !AnyRunning();
    for (CWnd* control : {static_cast<CWnd*>(&m_btnBrowse), static_cast<CWnd*>(&m_speed),
                          static_cast<CWnd*>(&m_btnAdd), static_cast<CWnd*>(&m_btnRemove)})
        control->EnableWindow(idle);
}

void CStationDlg::Wake() {
    if (!m_bWakePosted.exchange(true, std::memory_order_acq_rel))
        ::PostMessageW(m_hWnd, WM_STATION_WAKE, 0, 0);
}

LRESULT CStationDlg::OnWake(WPARAM, LPARAM) {
    m_bWakePosted.store(false, std::memory_order_release);
    const double now = Now();
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        CTile& tile = *m_tiles[i];
        if (!tile.m_line)
            continue;
        tile.m_line->Pump(now);
        tile.m_controls.SetPercent(tile.m_line->MidLoad() ? tile.m_line->Percent() : 0);
    }
    return 0;
}

void CStationDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kWatchdogTimerId) {
        Default();
        return;
    }
    const double now = Now();
    for (auto& tile : m_tiles)
        if (tile->m_line)
            tile->m_line->Tick(now);
    OnWake(0, 0);
}

// The watchdog's timer runs while a tile runs; idle, the window costs nothing.
void CStationDlg::TileStopped() {
    if (!AnyRunning() && m_bTimerOn) {
        KillTimer(kWatchdogTimerId);
        m_bTimerOn = false;
    }
    UpdateIdleControls();
}

bool CStationDlg::AnyRunning() const {
    for (const auto& tile : m_tiles)
        if (tile->Running())
            return true;
    return false;
}

int CStationDlg::ExitStatus() const {
    if (m_nUnwritten > 0)
        return kExitLogUnwritten;
    bool anyNeverOpened = false;
    for (const auto& tile : m_tiles)
        anyNeverOpened = anyNeverOpened || (tile->m_bEverStarted && !tile->m_bOpened);
    return StationExitStatus(m_failureOrder, m_bAnyLoaded, anyNeverOpened);
}

bool CStationDlg::AnyMidLoad() const {
    for (const auto& tile : m_tiles)
        if (tile->m_line && tile->m_line->MidLoad())
            return true;
    return false;
}

// Closing stops every tile and gives every port back; a receiver being loaded
// is the user's to give up, unless the run is automation's.
// A close that comes while the question is open is the same close: it asks
// nothing more.
void CStationDlg::OnCancel() {
    if (m_bAsking)
        return;
    if (AnyMidLoad() && !m_commandLine.Automated()) {
        m_bAsking = true;
        const int answer = AfxMessageBox(StationTextOf(StationTextId::CloseWhileLoading),
                                         MB_YESNO | MB_ICONQUESTION);
        m_bAsking = false;
        if (answer != IDYES)
            return;
    }
    EndRun(false);
}

// A logoff or a shutdown asks first, as closing does: while a receiver is
// being loaded the answer is no, with the reason Windows shows beside the
// window; a run for automation lets the session end.
BOOL CStationDlg::OnQueryEndSession() {
    if (AnyMidLoad() && !m_commandLine.Automated()) {
        const char* reason = StationTextOf(StationTextId::ShutdownHeld);
        ::ShutdownBlockReasonCreate(m_hWnd, Widen(reason).c_str());
        ShowStatus(reason);
        return FALSE;
    }
    ::ShutdownBlockReasonDestroy(m_hWnd);
    return TRUE;
}

// The session ends once this returns: everything closing does is done here.
void CStationDlg::OnEndSession(BOOL bEnding) {
    if (!bEnding)
        return; // another program kept the session
    EndRun(true);
    if (m_sessionEnded)
        m_sessionEnded(ExitStatus());
}

// Every tile stopped now (a receiver being loaded counts as a stopped unit),
// every port given back with the settings it had, every record on the disk;
// the window ends with the run's status.
void CStationDlg::EndRun(bool sessionEnding) {
    const double now = Now();
    for (auto& tile : m_tiles)
        if (tile->m_line)
            tile->m_line->StopNow(now);
    SaveSettings();
    if (m_bTimerOn)
        KillTimer(kWatchdogTimerId);
    m_bTimerOn = false;
    // Every record on the disk before the process ends, or how many are not:
    // the user is told, unless the session is ending or the run is
    // automation's, whose status says it.
    m_nUnwritten = m_log ? m_log->Close() : 0;
    if (m_nUnwritten > 0 && !m_commandLine.Automated() && !sessionEnding)
        AfxMessageBox(StationText(StationTextId::RecordsUnwritten,
                                  {std::to_string(m_nUnwritten), m_log->Path()})
                          .c_str(),
                      MB_OK | MB_ICONERROR);
    m_log.reset();
    EndDialog(ExitStatus());
}

BOOL CStationDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}
