// A push button with a round face, or a pill-shaped one when it is wider
// than tall: a rim shaded as if lit from above (raised when up, sunken when
// pressed) and an embossed caption. The shape is fixed once, when the button
// is attached to its window, and again when the owner calls Reshape after
// resizing it. The owner may set m_clrText directly.
#pragma once

#include "framework/Button.h"
#include "framework/MessageMap.h"

class COvalButton : public CButton {
public:
    COvalButton();
    ~COvalButton() override;

    CRgn m_rgn;         // the window shape, until the window takes it over
    CPoint m_ptCentre;  // of the caption, the round rings and the focus circles
    CPoint m_ptLeft;    // centre of the left half ring
    CPoint m_ptRight;   // centre of the right half ring
    int m_nRadius;      // of the outer ring
    BOOL m_bDrawFocus;  // focus circles, on a round button only
    BOOL m_bStretched;  // wider than tall
    COLORREF m_clrText; // caption colour

    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    // The shape again, for the window's size now.
    void Reshape();

protected:
    void PreSubclassWindow() override;
    DECLARE_MESSAGE_MAP()

private:
    // The steps of DrawItem. A rim of radius r returns the radius it leaves
    // inside for the caption.
    int DrawRim(CDC& dc, int r, bool bPressed) const;
    int DrawFlatPillRim(CDC& dc, int r) const;
    int DrawFlatRoundRim(CDC& dc, int r) const;
    void DrawShadedRings(CDC& dc, int r, bool bPressed) const;
    void DrawShadedPillEdges(CDC& dc, int r, bool bPressed) const;
    void DrawCaption(CDC& dc, int d, UINT state) const;
    void DrawEmbossedText(CDC& dc, int x, int y, const CString& text) const;
};

// The width of the narrowest pill of that height whose caption, captionWidth
// wide, keeps clear of the rounded ends.
int PillWidthFor(int captionWidth, int height);
// Shade of a rim pixel seen from the centre at angle (radians, y downward),
// between crLit facing the light and crUnlit facing away.
COLORREF GetShadeColor(double angle, COLORREF crLit, COLORREF crUnlit);
// A whole circle in one colour; dotted plots every other step of each octant.
void DrawCircle(CDC* pDC, int x0, int y0, int radius, COLORREF colour, BOOL dotted);
// The half of a shaded ring right of x0 (left of x0), x0 included.
void DrawShadedHalfRight(CDC* pDC, int x0, int y0, int radius, COLORREF crLit, COLORREF crUnlit);
void DrawShadedHalfLeft(CDC* pDC, int x0, int y0, int radius, COLORREF crLit, COLORREF crUnlit);
