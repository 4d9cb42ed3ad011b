/*
 * Loads the stored port and speed into the controls at start and writes each choice back the
 * moment it is made, so there is no separate save step. Proposed window positions go through
 * SnapToParent, which can pull the panel to the parent's right edge and updates m_bDocked.
 */
#include "PortSettingsDlg.h"

#include "SettingsFile.h"
#include "res/resource.h"
#include "serial/LineSpeeds.h"

namespace {
// The list's captions, one for each of the line speeds in their order.
constexpr const char* kSpeedEntries[] = {"  19.2 K", "  38.4 K", "  57.6 K", "115.2 K"};
// The list index is turned into a speed and back, so captions and speeds must agree in order too;
// this checks only the count.
static_assert(sizeof kSpeedEntries / sizeof kSpeedEntries[0] == kLineSpeedCount);
constexpr int kSnapDistance = 10;
} // namespace

CPortSettingsDlg::CPortSettingsDlg(CWnd* pParent)
    : CDialog(IDD_PORT_SETTINGS, pParent), m_bDocked(FALSE), m_nPort(0) {}

void CPortSettingsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SPEED, m_comboSpeed);
    DDX_Radio(pDX, IDC_COM1, m_nPort);
}

// clang-format off
BEGIN_MESSAGE_MAP(CPortSettingsDlg, CDialog)
    ON_BN_CLICKED(IDC_COM1, OnCom1)
    ON_BN_CLICKED(IDC_COM2, OnCom2)
    ON_WM_WINDOWPOSCHANGING()
    ON_CBN_SELCHANGE(IDC_SPEED, OnSelchangeSpeed)
END_MESSAGE_MAP()
// clang-format on

BOOL CPortSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GetWindowRect(&m_rcStart);
    for (const char* entry : kSpeedEntries)
        m_comboSpeed.AddString(entry);
    m_nPort = ReadPortSetting();
    m_comboSpeed.SetCurSel(IndexOfLineSpeed(ReadSpeedSetting()));
    UpdateData(FALSE);
    return TRUE;
}

void CPortSettingsDlg::OnCom1() {
    m_nPort = 0;
    WritePortSetting(0);
}

void CPortSettingsDlg::OnCom2() {
    m_nPort = 1;
    WritePortSetting(1);
}

void CPortSettingsDlg::OnSelchangeSpeed() {
    WriteSpeedSetting(static_cast<int>(LineSpeedOfIndex(m_comboSpeed.GetCurSel())));
}

BOOL CPortSettingsDlg::PreTranslateMessage(MSG* pMsg) {
    // Escape and Enter would end the panel (hide it): it is closed by its
    // button only.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN))
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}

void CPortSettingsDlg::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    Default();
    CRect rcParent;
    ::GetWindowRect(GetParent(), &rcParent);
    SnapToParent(lpwndpos, rcParent);
}

void CPortSettingsDlg::SnapToParent(WINDOWPOS* pos, const CRect& rcParent) {
    // A proposal with all four fields zero leaves the docked state alone; any other has to earn it
    // again below.
    if (pos->x != 0 || pos->y != 0 || pos->cx != 0 || pos->cy != 0)
        m_bDocked = FALSE;
    // The start rectangle gives the height because cy means nothing when a call only moves the
    // window.
    const int height = m_rcStart.bottom - m_rcStart.top;
    const bool overlaps = pos->y <= rcParent.bottom && pos->y + height >= rcParent.top;
    // With the parent's right edge at 800, an x from 790 to 810 becomes 800 and docks; 811 stays
    // as proposed.
    if (overlaps && pos->x >= rcParent.right - kSnapDistance &&
        pos->x <= rcParent.right + kSnapDistance) {
        m_bDocked = TRUE;
        pos->x = rcParent.right;
    }
}
