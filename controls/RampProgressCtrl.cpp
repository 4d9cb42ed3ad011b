#include "RampProgressCtrl.h"

#include "OffscreenDC.h"

#include <commctrl.h>
#include <cstdlib>

namespace {
constexpr UINT_PTR kPaintTimer = 1;

int Luminance(COLORREF c) {
    return (299 * GetRValue(c) + 587 * GetGValue(c) + 114 * GetBValue(c)) / 1000;
}

// preferred when it stands out from every colour beneath, else black or white.
COLORREF ReadableOn(COLORREF preferred, COLORREF beneath1, COLORREF beneath2) {
    constexpr int kLeast = 100; // of 255
    const int l1 = Luminance(beneath1), l2 = Luminance(beneath2), lp = Luminance(preferred);
    if (std::abs(lp - l1) >= kLeast && std::abs(lp - l2) >= kLeast)
        return preferred;
    return (l1 + l2) / 2 > 127 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}
} // namespace

BEGIN_MESSAGE_MAP(CRampProgressCtrl, CProgressCtrl)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_TIMER()
ON_MESSAGE(PBM_GETPOS, OnGetPos)
ON_MESSAGE(PBM_SETPOS, OnSetPos)
END_MESSAGE_MAP()

CRampProgressCtrl::CRampProgressCtrl()
    : m_nLower(0), m_nUpper(100), m_nStep(10), m_nPos(0), m_clrStart(RGB(255, 0, 0)),
      m_clrEnd(RGB(0, 0, 255)), m_clrBackground(GetSysColor(COLOR_BTNFACE)),
      m_clrText(RGB(255, 255, 255)), m_bShowPercent(FALSE) {}

void CRampProgressCtrl::SetRange(int nLower, int nUpper) {
    m_nUpper = nUpper;
    m_nLower = nLower;
    m_nPos = nLower;
    ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper));
}

int CRampProgressCtrl::ClampedPos() const {
    return m_nPos < m_nLower ? m_nLower : m_nPos > m_nUpper ? m_nUpper : m_nPos;
}

int CRampProgressCtrl::SetPos(int nPos) {
    // Read before m_nPos changes. With a range of 0 to 100, a stored 120 is returned as 100.
    const int previous = ClampedPos();
    m_nPos = nPos;
    // A running timer is left alone: setting it again would restart its interval, and a quick run
    // of positions could keep putting off the paint. If SetTimer fails, the flag stays clear and
    // the next call tries again.
    if (m_hWnd && !m_bPaintPending && ::SetTimer(m_hWnd, kPaintTimer, kPaintIntervalMs, nullptr))
        m_bPaintPending = true;
    return previous;
}

void CRampProgressCtrl::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kPaintTimer) {
        Default();
        return;
    }
    ::KillTimer(m_hWnd, kPaintTimer);
    m_bPaintPending = false;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

LRESULT CRampProgressCtrl::OnGetPos(WPARAM, LPARAM) {
    return ClampedPos();
}

LRESULT CRampProgressCtrl::OnSetPos(WPARAM wParam, LPARAM) {
    return SetPos(static_cast<int>(wParam));
}

BOOL CRampProgressCtrl::OnEraseBkgnd(CDC*) {
    return TRUE; // every paint covers the whole bar
}

void CRampProgressCtrl::OnPaint() {
    CPaintDC dc(m_hWnd);
    CRect rcClient;
    GetClientRect(&rcClient);
    if (m_nLower < m_nPos && m_nPos < m_nUpper) {
        const int nFilled =
            static_cast<int>(static_cast<double>(m_nPos) / m_nUpper * rcClient.right);
        const int rampEnd = DrawRamp(&dc, rcClient, nFilled);
        if (m_bShowPercent)
            DrawPercent(dc, rcClient, rampEnd);
    } else {
        CBrush face(GetSysColor(COLOR_BTNFACE));
        dc.FillRect(&rcClient, &face);
    }
}

void CRampProgressCtrl::DrawPercent(CDC& dc, CRect rcClient, int rampEnd) {
    CString text;
    text.Format("%.0f%%", m_nPos * 100.0 / m_nUpper);
    dc.SetBkMode(TRANSPARENT);
    if (m_hPercentFont)
        ::SelectObject(dc.m_hDC, m_hPercentFont);
    if (!m_bContrastText) {
        dc.SetTextColor(m_clrText);
        dc.DrawText(text, &rcClient, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // Once over the ramp, once over the background, each clipped to its part.
    const RECT parts[] = {{rcClient.left, rcClient.top, rampEnd, rcClient.bottom},
                          {rampEnd, rcClient.top, rcClient.right, rcClient.bottom}};
    const COLORREF colours[] = {ReadableOn(m_clrText, m_clrStart, m_clrEnd),
                                ReadableOn(m_clrText, m_clrBackground, m_clrBackground)};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].left >= parts[i].right)
            continue;
        const int saved = ::SaveDC(dc.m_hDC);
        ::IntersectClipRect(dc.m_hDC, parts[i].left, parts[i].top, parts[i].right, parts[i].bottom);
        dc.SetTextColor(colours[i]);
        dc.DrawText(text, &rcClient, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::RestoreDC(dc.m_hDC, saved);
    }
}

int CRampProgressCtrl::DrawRamp(CDC* pDC, const CRect& rcClient, int nFilled) {
    COffscreenDC dc(pDC);
    const int startR = GetRValue(m_clrStart), startG = GetGValue(m_clrStart),
              startB = GetBValue(m_clrStart);
    const int deltaR = GetRValue(m_clrEnd) - startR;
    const int deltaG = GetGValue(m_clrEnd) - startG;
    const int deltaB = GetBValue(m_clrEnd) - startB;
    int nSteps = std::abs(deltaR);
    if (std::abs(deltaG) > nSteps)
        nSteps = std::abs(deltaG);
    if (std::abs(deltaB) > nSteps)
        nSteps = std::abs(deltaB);
    if (nSteps == 0)
        return rcClient.left;

    // Single precision, as the ramp's steps have always been laid out.
    const float fStepWidth = static_cast<float>(static_cast<double>(rcClient.right) / nSteps);
    const float fIncR = static_cast<float>(static_cast<double>(deltaR) / nSteps);
    const float fIncG = static_cast<float>(static_cast<double>(deltaG) / nSteps);
    const float fIncB = static_cast<float>(static_cast<double>(deltaB) / nSteps);
    const float fStartR = static_cast<float>(startR), fStartG = static_cast<float>(startG),
                fStartB = static_cast<float>(startB);

    // The step's number in single precision too: at most 255, so exact.
    float fStep = 0.0f;
    for (int i = 0; i < nSteps; ++i, fStep += 1.0f) {
        CRect step(static_cast<int>(i * static_cast<double>(fStepWidth)), rcClient.top,
                   static_cast<int>((i + 1) * static_cast<double>(fStepWidth)), rcClient.bottom);
        const COLORREF color = RGB(static_cast<int>(fStartR + fStep * fIncR) & 0xFF,
                                   static_cast<int>(fStartG + fStep * fIncG) & 0xFF,
                                   static_cast<int>(fStartB + fStep * fIncB) & 0xFF);
        // An opaque empty text fills a rectangle without a brush to make and
        // delete for every step.
        ::SetBkColor(dc.m_hDC, color);
        ::ExtTextOutW(dc.m_hDC, 0, 0, ETO_OPAQUE, &step, nullptr, 0, nullptr);
        if (step.right > nFilled) {
            CRect rest(step.right, rcClient.top, rcClient.right, rcClient.bottom);
            CBrush background(m_clrBackground);
            dc.FillRect(&rest, &background);
            return step.right;
        }
    }
    return rcClient.right;
}
