#include "LoaderDlg.h"

#include "AboutDlg.h"
#include "base/RampColours.h"
#include "framework/App.h"
#include "protocol/Texts.h"
#include "res/resource.h"
#include "settings/SettingsFile.h"

namespace {
// Carries a call from another thread to the user-interface thread: lParam
// points to the std::function to run.
constexpr UINT WM_LOADER_RUN_ON_UI_THREAD = WM_APP + 1;

constexpr COLORREF kLoadCaptionColour = RGB(155, 0, 0);
constexpr COLORREF ColourOf(RampRgb c) {
    return RGB(c.r, c.g, c.b);
}
constexpr COLORREF kRampStart = ColourOf(kRampStartRgb);
constexpr COLORREF kRampEnd = ColourOf(kRampEndRgb);
constexpr COLORREF kRampText = ColourOf(kRampTextRgb);
constexpr int kStatusTicksPerUnit = 20;

// The port's internal messages, each in a box with an OK button; the watcher
// waits until the user has closed it. Nothing here outlives the call: a
// watcher still held by its box may outlive the window.
void ShowPortMessage(PortMessage message, const std::string& portName) {
    if (message == PortMessage::QueueFull)
        AfxMessageBox(TextOf(TextId::QueueFull), MB_OK);
    else
        AfxMessageBox((TextOf(TextId::WatcherNotStarted) + portName).c_str(), MB_OK);
}

// String 101, the About entry; empty when the resources have none.
std::wstring AboutEntryText() {
    const wchar_t* text = nullptr;
    const int n =
        ::LoadStringW(AfxGetInstanceHandle(), IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}
} // namespace

CLoaderDlg::CLoaderDlg(const CStringW& strArgument, CWnd* pParent)
    : CDialog(IDD_LOADER_DIALOG, pParent), m_bAutoMode(0), m_bPanelShown(false), m_nPanelSlide(0),
      m_bFileReady(FALSE), m_hTransferEnded(::CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    m_hIcon = ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_serial.SetMessageHandler(ShowPortMessage);
    if (!strArgument.IsEmpty()) {
        m_strFilePath = strArgument;
        m_bAutoMode = 1;
    }
}

CLoaderDlg::~CLoaderDlg() {
    if (IsTransferThreadRunning()) // the thread works on the members that go now
        StopLoad();
}

void CLoaderDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_PORT_SETTINGS, m_btnPortSettings);
    DDX_Control(pDX, IDC_STOP_EXIT, m_btnStopExit);
    DDX_Control(pDX, IDC_BROWSE, m_btnBrowse);
    DDX_Control(pDX, IDC_LOAD, m_btnLoad);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Text(pDX, IDC_FILENAME, m_strFileName);
}

// clang-format off
BEGIN_MESSAGE_MAP(CLoaderDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_BROWSE, BrowseForFile)
    ON_BN_CLICKED(IDC_STOP_EXIT, OnStopAndExit)
    ON_BN_CLICKED(IDC_LOAD, StartLoad)
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_PORT_SETTINGS, OnPortSettings)
    ON_WM_DROPFILES()
    ON_WM_WINDOWPOSCHANGED()
    ON_WM_CONTEXTMENU()
    ON_MESSAGE(WM_LOADER_RUN_ON_UI_THREAD, OnRunOnUiThread)
END_MESSAGE_MAP()
// clang-format on

BOOL CLoaderDlg::OnInitDialog() {
    m_nUiThreadId = ::GetCurrentThreadId();
    CDialog::OnInitDialog();
    m_btnLoad.m_clrText = kLoadCaptionColour;
    // The caption has no system-menu box; the About entry is kept there all
    // the same, and a right-click on the window or F1 reaches it.
    if (HMENU hSysMenu = ::GetSystemMenu(m_hWnd, FALSE)) {
        const std::wstring about = AboutEntryText();
        if (!about.empty()) {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    DragAcceptFiles(TRUE);

    if (m_bAutoMode) {
        if (m_file.Open(m_strFilePath, CFile::modeRead)) {
            m_strFilePath = m_file.GetFilePath();
            WritePathSetting(m_strFilePath);
            TakeChosenFile();
            m_strFileName = m_strFilePath;
            UpdateData(FALSE);
        }
    } else {
        m_bFileReady = FALSE;
    }

    m_progress.SetRange(0, 100);
    m_progress.m_bShowPercent = 1;
    m_progress.m_clrStart = kRampStart;
    m_progress.m_clrEnd = kRampEnd;
    m_progress.m_clrText = kRampText;

    GetWindowRect(&m_rcWindow);
    m_ptLastPos = CPoint(m_rcWindow.left, m_rcWindow.top);
    m_portDlg.Create(IDD_PORT_SETTINGS, this);
    m_portDlg.GetClientRect(&m_rcPanel);

    ProbeFirstRun();
    m_bControlsEnabled = TRUE;
    m_strMessage = TextOf(TextId::Title);
    ShowStatus(kStatusLasting);
    if (m_bAutoMode)
        StartLoad();
    return TRUE;
}

void CLoaderDlg::OnOK() {
    StopLoad();
    CDialog::OnOK();
}

void CLoaderDlg::OnCancel() {
    OnStopAndExit();
}

// SendMessage returns once the window procedure has run the call; the
// user-interface thread runs it as soon as it pumps sent messages, also while
// it waits for the transfer thread (WaitForTransferThread).
void CLoaderDlg::RunOnUiThread(const std::function<void()>& action) {
    if (!m_hWnd || IsUiThread()) {
        action();
        return;
    }
    ::SendMessageW(m_hWnd, WM_LOADER_RUN_ON_UI_THREAD, 0, reinterpret_cast<LPARAM>(&action));
}

LRESULT CLoaderDlg::OnRunOnUiThread(WPARAM, LPARAM lParam) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
}

void CLoaderDlg::ShowStatus(int nDuration) {
    m_transfer.StatusLineReplaced();
    ShowMessage(nDuration);
}

void CLoaderDlg::ShowMessage(int nDuration) {
    KillTimer(kStatusTimer);
    m_strStatus = m_strMessage;
    if (nDuration == kStatusLasting) {
        UpdateData(FALSE);
        return;
    }
    m_nStatusTicks = nDuration * kStatusTicksPerUnit;
    UpdateData(FALSE);
    SetTimer(kStatusTimer, kFastTimerMs);
}

void CLoaderDlg::SetProgress(int nPercent) {
    m_progress.SetPos(nPercent);
    m_nProgressShown = nPercent;
}

void CLoaderDlg::ToggleControls() {
    m_bControlsEnabled = !m_bControlsEnabled;
    for (int id : {IDC_BROWSE, IDC_FILENAME, IDC_LOAD, IDC_PORT_SETTINGS})
        ::EnableWindow(GetDlgItem(id), m_bControlsEnabled);
}

void CLoaderDlg::OnTimer(UINT_PTR nIDEvent) {
    switch (nIDEvent) {
    case kWatchdogTimer:
        OnWatchdogTick();
        break;
    case kPanelSlideTimer:
        if (SlidePanel(&m_portDlg, m_rcPanel))
            KillTimer(kPanelSlideTimer);
        break;
    case kStatusTimer:
        OnStatusTick();
        break;
    }
    Default();
}

void CLoaderDlg::OnStatusTick() {
    if (--m_nStatusTicks >= 0)
        return;
    KillTimer(kStatusTimer);
    m_strStatus.Empty();
    UpdateData(FALSE);
}

BOOL CLoaderDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F1) {
        ShowAboutBox();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

void CLoaderDlg::OnSysCommand(UINT nID, LPARAM) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX)
        ShowAboutBox();
    else
        Default();
}

void CLoaderDlg::ShowAboutBox() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

// The About entry as a pop-up menu where the user right-clicks.
void CLoaderDlg::OnContextMenu(HWND, CPoint point) {
    const std::wstring about = AboutEntryText();
    if (about.empty())
        return;
    if (point.x == -1 && point.y == -1) { // from the keyboard: at the window's corner
        CRect rc;
        GetWindowRect(&rc);
        point = CPoint(rc.left, rc.top);
    }
    BOOL chosen = FALSE;
    {
        const CMenuHandle menu(::CreatePopupMenu()); // gone before the About box opens
        ::AppendMenuW(menu.Get(), MF_STRING, IDM_ABOUTBOX, about.c_str());
        ::SetForegroundWindow(m_hWnd); // else the menu may close before it is seen
        chosen = ::TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0,
                                  m_hWnd, nullptr);
    }
    if (chosen == IDM_ABOUTBOX)
        SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
}

void CLoaderDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    ::DrawIcon(dc.m_hDC, x, y, m_hIcon);
}

HCURSOR CLoaderDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}
