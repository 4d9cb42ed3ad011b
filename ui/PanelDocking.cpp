// The port settings panel as the main window moves it: the slide out from
// behind the right edge and back, and the following while it is docked.
#include "LoaderDlg.h"

#include "framework/App.h"
#include "res/resource.h"

namespace {
// The panel is owned by the main window and so stays above it; clipping it to
// the part right of the main window's edge makes it come out from behind.
void ClipToRightOf(HWND hPanel, int x, int edge, int width, int height) {
    const int hidden = edge - x;
    ::SetWindowRgn(hPanel, hidden > 0 ? ::CreateRectRgn(hidden, 0, width, height) : nullptr, TRUE);
}
} // namespace

void CLoaderDlg::OnPortSettings() {
    m_nPanelSlide = 0;
    m_bPanelShown = !m_bPanelShown;
    SetTimer(kPanelSlideTimer, kFastTimerMs);
}

BOOL CLoaderDlg::SlidePanel(CWnd* pPanel, CRect rcPanel) {
    CWnd* pMain = AfxGetApp() && AfxGetApp()->m_pMainWnd ? AfxGetApp()->m_pMainWnd : this;
    CRect rcMain;
    pMain->GetWindowRect(&rcMain);
    const int width = rcPanel.right;
    const int height = rcPanel.bottom;
    const int rest = width % kPanelSlideStep;
    m_nPanelSlide += kPanelSlideStep;
    const int slid = m_nPanelSlide;
    const bool finished = width == slid + rest;
    const int extra = finished ? rest : 0;
    const int x = m_bPanelShown ? rcMain.right - width + slid + extra + rcPanel.left
                                : rcMain.right - slid - extra;
    const int y = rcMain.top + kPanelTopOffset;
    ClipToRightOf(pPanel->m_hWnd, x, rcMain.right, width, height);
    pPanel->SetWindowPos(pMain->m_hWnd, x, y, width, height,
                         SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
    if (finished && !m_bPanelShown)
        pPanel->ShowWindow(SW_HIDE);
    return finished;
}

void CLoaderDlg::OnWindowPosChanged(WINDOWPOS* lpwndpos) {
    Default();
    CPoint pos(lpwndpos->x, lpwndpos->y);
    if (lpwndpos->flags & SWP_NOMOVE) { // the record's position means nothing then
        CRect rc;
        GetWindowRect(&rc);
        pos = CPoint(rc.left, rc.top);
    }
    const int dy = pos.y - m_ptLastPos.y;
    if (m_portDlg.m_bDocked && m_portDlg.m_hWnd) {
        CRect rcPanel;
        m_portDlg.GetWindowRect(&rcPanel);
        ::MoveWindow(m_portDlg.m_hWnd, pos.x + m_rcWindow.Width(), rcPanel.top + dy,
                     rcPanel.Width(), rcPanel.Height(), TRUE);
    }
    m_ptLastPos = pos;
}
