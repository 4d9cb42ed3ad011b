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
    int SetPos(int nPos); // no clamping; the platform control's previous position

    int m_nLower;
    int m_nUpper;
    int m_nStep; // kept with the range; nothing reads it
    int m_nPos;
    COLORREF m_clrStart;
    COLORREF m_clrEnd;
    COLORREF m_clrBackground;
    COLORREF m_clrText;
    BOOL m_bShowPercent;

    // Paints the ramp up to the step that reaches past nFilled.
    void DrawRamp(CDC* pDC, const CRect& rcClient, int nFilled);

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* pDC);
    DECLARE_MESSAGE_MAP()
};
