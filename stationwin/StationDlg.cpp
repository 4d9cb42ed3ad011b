#include "StationDlg.h"

#include "StationIds.h"
#include "StationSettings.h"
#include "TilePorts.h"
#include "base/win32/WinText.h"
#include "framework/App.h"
#include "framework/Text.h"
#include "protocol/Texts.h"
#include "settings/SettingsFile.h"
#include "station/StationTexts.h"

#include <algorithm>
#include <chrono>

namespace {
// A transfer thread's wake, coalesced: one posted at a time.
constexpr UINT WM_STATION_WAKE = WM_APP + 1;
// The results log could not be written.
constexpr UINT WM_STATION_LOG_FAILED = WM_APP + 2;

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
    m_hFont = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    CreateHeader();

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
        int x, y, w, h;
        const char* text;
    };
    const Made made[] = {
        {m_header, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, IDC_ST_HEADER, kMargin, 10,
         560, 18, StationTextOf(StationTextId::NoFile)},
        {m_btnBrowse, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_BROWSE, 580, 5, 56, 26,
         StationTextOf(StationTextId::Browse)},
        {m_speedLabel, L"STATIC", SS_RIGHT, IDC_ST_SPEED_LABEL, 644, 11, 30, 18,
         StationTextOf(StationTextId::Speed)},
        {m_speed, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_ST_SPEED, 680, 7,
         100, 120, ""},
        {m_btnStartAll, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_START_ALL, kMargin, 38, 130,
         26, StationTextOf(StationTextId::StartAll)},
        {m_btnStopAll, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_STOP_ALL, 146, 38, 130, 26,
         StationTextOf(StationTextId::StopAll)},
        {m_btnAdd, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_ADD, 284, 38, 110, 26,
         StationTextOf(StationTextId::AddTile)},
        {m_btnRemove, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDC_ST_REMOVE, 402, 38, 110, 26,
         StationTextOf(StationTextId::RemoveTile)},
        {m_status, L"STATIC", SS_LEFT | SS_NOPREFIX, IDC_ST_STATUS, 522, 44, 310, 18, ""},
        {m_logLine, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IDC_ST_LOG, kMargin, 70,
         kClientWidth - 2 * kMargin, 18, ""},
    };
    for (const Made& m : made) {
        HWND hWnd = ::CreateWindowExW(
            m.cls == std::wstring(L"COMBOBOX") ? WS_EX_STATICEDGE : 0, m.cls, Widen(m.text).c_str(),
            WS_CHILD | WS_VISIBLE | m.style, m.x, m.y, m.w, m.h, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(m.id)), AfxGetInstanceHandle(), nullptr);
        ::SendMessageW(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
        m.control.SubclassWindow(hWnd);
    }
    m_btnStartAll.m_clrText = RGB(155, 0, 0);
    for (const std::uint32_t baud : kLineSpeeds)
        m_speed.AddString(std::to_string(baud).c_str());
}

// The window grows and shrinks with its rows of tiles.
void CStationDlg::LayOut() {
    const int rows =
        m_tiles.empty() ? 1 : static_cast<int>((m_tiles.size() + kTileColumns - 1) / kTileColumns);
    RECT rc = {0, 0, kClientWidth, kTilesTop + rows * (kTileHeight + kMargin)};
    ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
    SetWindowPos(nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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
