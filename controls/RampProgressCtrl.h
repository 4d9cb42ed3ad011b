// The main dialog's progress bar: a colour ramp laid across the whole width,
// uncovered from the left as the position grows, the rest in the background
// colour, and on request the percent figure centred over it. The owner sets
// the colours and the flag directly.
#pragma once

#include "framework/Controls.h"
#include "framework/MessageMap.h"

class CRampProgressCtrl : public CProgressCtrl {
public:
    CRampProgressCtrl();
    ~CRampProgressCtrl() override = default;

    void SetRange(int nLower, int nUpper);
    // No clamping of m_nPos; returns the previous position as the platform
    // control reports positions (clamped to the range). The bar is painted a
    // little later, at most every kPaintIntervalMs: a transfer sets a position
    // for every block, and a paint for each would cost the transfer thread,
    // which waits for the call, far more than the eye gains.
    int SetPos(int nPos);
    static constexpr UINT kPaintIntervalMs = 40;

    int m_nLower;
    int m_nUpper;
    int m_nStep; // kept with the range; nothing reads it
    int m_nPos;
    COLORREF m_clrStart;
    COLORREF m_clrEnd;
    COLORREF m_clrBackground;
    COLORREF m_clrText;
    BOOL m_bShowPercent;
    // The percent in a colour chosen against what lies beneath each part of
    // it (m_clrText where that reads, else black or white): off, it is
    // m_clrText everywhere, as the loader's bar has always drawn it.
    BOOL m_bContrastText = FALSE;
    // The percent's font (the owner's, kept while the bar draws); none: the
    // DC's own, as the loader's bar has always drawn it.
    HFONT m_hPercentFont = nullptr;

    // Paints the ramp up to the step that reaches past nFilled; returns where
    // the ramp painted ends.
    int DrawRamp(CDC* pDC, const CRect& rcClient, int nFilled);

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnTimer(UINT_PTR nIDEvent);
    // The position is the control's own: the platform control is not told
    // (telling it repaints at once), and its position messages are answered
    // here, so that anyone reading the bar sees where it stands.
    LRESULT OnGetPos(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetPos(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    int ClampedPos() const;
    void DrawPercent(CDC& dc, CRect rcClient, int rampEnd);
    bool m_bPaintPending = false;
};
