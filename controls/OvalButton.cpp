#include "OvalButton.h"

#include <algorithm>
#include <cmath>

namespace {

const double kHalfPi = 1.570796327;
const double kPi = 3.141592654;

// Midpoint circle over one octant, from (radius, 0) up to the diagonal;
// plot(x, y, step) draws the step's points.
template <typename Plot> void StepRing(int radius, Plot plot) {
    int x = radius, y = 0, e = -radius;
    for (int step = 0; y <= x; ++step) {
        plot(x, y, step);
        e += 2 * y + 1;
        ++y;
        if (e >= 0) {
            --x;
            e -= 2 * x;
        }
    }
}

// Selects a fresh solid one-pixel pen per pass or line. The pen it replaces
// is deleted once deselected; the DC's own pen goes back at the end.
class CLinePens {
public:
    explicit CLinePens(CDC* pDC) : m_pDC(pDC) {}
    ~CLinePens() {
        if (m_firstPen.m_hObject)
            m_pDC->SelectObject(&m_firstPen);
        m_firstPen.Detach();
    }
    CLinePens(const CLinePens&) = delete;
    CLinePens& operator=(const CLinePens&) = delete;

    // Without memory for the pen the line keeps the pen already selected.
    void Use(COLORREF colour) {
        CPen pen;
        if (!pen.CreatePen(PS_SOLID, 1, colour))
            return;
        const HGDIOBJ replaced = m_pDC->SelectObject(&pen)->m_hObject;
        if (!m_penInUse.m_hObject)
            m_firstPen.m_hObject = replaced;
        m_penInUse.Attach(pen.Detach());
    }

private:
    CDC* m_pDC;
    CPen m_penInUse;
    CPen m_firstPen; // names the DC's own pen; never owns it
};

void DrawLine(CDC* pDC, int x1, int x2, int y) {
    pDC->MoveTo(x1, y);
    pDC->LineTo(x2, y);
}

} // namespace

// The caption is drawn within m_nRadius of each cap's centre (DrawCaption):
// half the height more gives it room on both sides.
int PillWidthFor(int captionWidth, int height) {
    return captionWidth + height;
}

COLORREF GetShadeColor(double angle, COLORREF crLit, COLORREF crUnlit) {
    // The light comes from up and a little to the left; the wrap constants
    // are deliberately not pi and 2 pi, so the far side never goes fully dark.
    double d = -1.88 - angle;
    if (d < -3.1415)
        d = d + 6.293;
    else if (d > 3.1415)
        d = 6.293 - d;
    const double w = (std::cos(d) + 1.0) * 0.5;
    auto channel = [w](COLORREF lit, COLORREF unlit, int shift) -> COLORREF {
        const double litPart = static_cast<double>((lit >> shift) & 0xFF) * w;
        const double unlitPart = static_cast<double>((unlit >> shift) & 0xFF) * (1.0 - w);
        return (static_cast<COLORREF>(static_cast<int>(litPart + unlitPart)) & 0xFF) << shift;
    };
    return channel(crLit, crUnlit, 0) | channel(crLit, crUnlit, 8) | channel(crLit, crUnlit, 16);
}

void DrawCircle(CDC* pDC, int x0, int y0, int radius, COLORREF colour, BOOL dotted) {
    StepRing(radius, [&](int x, int y, int step) {
        if (dotted && step % 2 != 0)
            return;
        pDC->SetPixelV(x0 + x, y0 + y, colour);
        pDC->SetPixelV(x0 - x, y0 + y, colour);
        pDC->SetPixelV(x0 + x, y0 - y, colour);
        pDC->SetPixelV(x0 - x, y0 - y, colour);
        pDC->SetPixelV(x0 + y, y0 + x, colour);
        pDC->SetPixelV(x0 - y, y0 + x, colour);
        pDC->SetPixelV(x0 + y, y0 - x, colour);
        pDC->SetPixelV(x0 - y, y0 - x, colour);
    });
}

void DrawShadedHalfRight(CDC* pDC, int x0, int y0, int radius, COLORREF crLit, COLORREF crUnlit) {
    StepRing(radius, [&](int x, int y, int) {
        const double theta = std::atan2(static_cast<double>(y), static_cast<double>(x));
        pDC->SetPixelV(x0 + x, y0 + y, GetShadeColor(theta, crLit, crUnlit));
        pDC->SetPixelV(x0 + y, y0 + x, GetShadeColor(kHalfPi - theta, crLit, crUnlit));
        pDC->SetPixelV(x0 + y, y0 - x, GetShadeColor(theta - kHalfPi, crLit, crUnlit));
        pDC->SetPixelV(x0 + x, y0 - y, GetShadeColor(-theta, crLit, crUnlit));
    });
}

void DrawShadedHalfLeft(CDC* pDC, int x0, int y0, int radius, COLORREF crLit, COLORREF crUnlit) {
    StepRing(radius, [&](int x, int y, int) {
        const double theta = std::atan2(static_cast<double>(y), static_cast<double>(x));
        pDC->SetPixelV(x0 - y, y0 + x, GetShadeColor(theta + kHalfPi, crLit, crUnlit));
        pDC->SetPixelV(x0 - x, y0 + y, GetShadeColor(kPi - theta, crLit, crUnlit));
        pDC->SetPixelV(x0 - x, y0 - y, GetShadeColor(theta - kPi, crLit, crUnlit));
        pDC->SetPixelV(x0 - y, y0 - x, GetShadeColor(-kHalfPi - theta, crLit, crUnlit));
    });
}

BEGIN_MESSAGE_MAP(COvalButton, CButton)
END_MESSAGE_MAP()

COvalButton::COvalButton()
    : m_nRadius(0), m_bDrawFocus(TRUE), m_bStretched(FALSE), m_clrText(0x00FF0000) {}

// A region never handed to the window goes with m_rgn.
COvalButton::~COvalButton() = default;

// The shape is worked out here, and again by Reshape after a resize.
void COvalButton::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    ModifyStyle(0, BS_OWNERDRAW, 0);
    Reshape();
}

void COvalButton::Reshape() {
    CRect rc;
    GetClientRect(&rc);
    m_bStretched = rc.Width() > rc.Height();
    if (!m_bStretched) {
        rc.right = std::min(rc.right, rc.bottom);
        rc.bottom = rc.right;
    }
    m_ptCentre = CPoint((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    m_nRadius = rc.bottom / 2 - 1;
    m_ptLeft = CPoint(m_nRadius, m_ptCentre.y);
    m_ptRight = CPoint(rc.right - m_nRadius - 1, m_ptCentre.y);

    m_rgn.DeleteObject();
    ::SetWindowRgn(m_hWnd, nullptr, FALSE);
    m_rgn.CreateEllipticRgnIndirect(&rc);
    if (::SetWindowRgn(m_hWnd, m_rgn, TRUE))
        m_rgn.Detach(); // the window owns it now

    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&rc.left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(&rc.right));
    if (HWND parent = ::GetParent(m_hWnd)) {
        ::ScreenToClient(parent, reinterpret_cast<POINT*>(&rc.left));
        ::ScreenToClient(parent, reinterpret_cast<POINT*>(&rc.right));
    }
    // A button taller than wide shrinks to the square the face was made for.
    if (!m_bStretched)
        ::MoveWindow(m_hWnd, rc.left, rc.top, rc.Width(), rc.Height(), TRUE);
}

void COvalButton::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    CDC dc;
    dc.Attach(lpDrawItemStruct->hDC);
    const CRect rcItem = lpDrawItemStruct->rcItem;
    const UINT state = lpDrawItemStruct->itemState;
    const BOOL bFocusCircles = (state & ODS_FOCUS) && m_bDrawFocus && !m_bStretched;

    const int savedDC = dc.SaveDC();
    dc.SelectStockObject(NULL_BRUSH);
    dc.FillSolidRect(&rcItem, ::GetSysColor(COLOR_BTNFACE));

    // With the focus, its circle takes the outermost ring and the rim moves in.
    int r = m_nRadius;
    if (bFocusCircles) {
        DrawCircle(&dc, m_ptCentre.x, m_ptCentre.y, m_nRadius, RGB(0, 0, 0), FALSE);
        r = m_nRadius - 1;
    }
    const int d = DrawRim(dc, r, (state & ODS_SELECTED) != 0);
    DrawCaption(dc, d, state);
    if (bFocusCircles)
        DrawCircle(&dc, m_ptCentre.x, m_ptCentre.y, d - 2, RGB(0, 0, 0), TRUE);

    dc.RestoreDC(savedDC);
    dc.Detach(); // the DC belongs to the request
}

int COvalButton::DrawRim(CDC& dc, int r, bool bPressed) const {
    if ((GetStyle() & BS_FLAT) && m_bStretched)
        return DrawFlatPillRim(dc, r);
    if (GetStyle() & BS_FLAT)
        return DrawFlatRoundRim(dc, r);
    DrawShadedRings(dc, r, bPressed);
    if (m_bStretched)
        DrawShadedPillEdges(dc, r, bPressed);
    return r;
}

// Two caps and two straight edges, dark outside and light inside.
int COvalButton::DrawFlatPillRim(CDC& dc, int r) const {
    const CPoint& left = m_ptLeft;
    const CPoint& right = m_ptRight;
    CLinePens pens(&dc);
    pens.Use(::GetSysColor(COLOR_3DDKSHADOW));
    CRect boxLeft(0, 0, 2 * r, 2 * r);
    CRect boxRight(right.x - r, 0, right.x + r, 2 * r);
    dc.Arc(&boxLeft, CPoint(left.x, 0), CPoint(left.x, 2 * r));
    dc.Arc(&boxRight, CPoint(right.x, 2 * r), CPoint(right.x, 0));
    DrawLine(&dc, left.x, right.x, 0);
    DrawLine(&dc, left.x, right.x, 2 * r - 1);
    ::InflateRect(&boxLeft, -1, -1);
    ::InflateRect(&boxRight, -1, -1);
    pens.Use(::GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.Arc(&boxLeft, CPoint(left.x, 1), CPoint(left.x, 2 * r - 2));
    dc.Arc(&boxRight, CPoint(right.x, 2 * r - 2), CPoint(right.x, 0));
    DrawLine(&dc, left.x, right.x, 1);
    DrawLine(&dc, left.x, right.x, 2 * r - 2);
    return r - 1;
}

int COvalButton::DrawFlatRoundRim(CDC& dc, int r) const {
    DrawCircle(&dc, m_ptCentre.x, m_ptCentre.y, r, ::GetSysColor(COLOR_3DDKSHADOW), FALSE);
    DrawCircle(&dc, m_ptCentre.x, m_ptCentre.y, r - 1, ::GetSysColor(COLOR_BTNHIGHLIGHT), FALSE);
    return r - 2;
}

// Two rings, each a left and a right half (one circle on a round button).
// Sunken when pressed: the light then falls on the far side.
void COvalButton::DrawShadedRings(CDC& dc, int r, bool bPressed) const {
    const CPoint& left = m_ptLeft;
    const CPoint& right = m_ptRight;
    const COLORREF outerLit = ::GetSysColor(bPressed ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT);
    const COLORREF outerUnlit = ::GetSysColor(bPressed ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW);
    const COLORREF innerLit = ::GetSysColor(bPressed ? COLOR_BTNSHADOW : COLOR_3DLIGHT);
    const COLORREF innerUnlit = ::GetSysColor(bPressed ? COLOR_3DLIGHT : COLOR_BTNSHADOW);
    DrawShadedHalfLeft(&dc, left.x, left.y, r, outerLit, outerUnlit);
    DrawShadedHalfRight(&dc, right.x, right.y, r, outerLit, outerUnlit);
    DrawShadedHalfLeft(&dc, left.x, left.y, r - 1, innerLit, innerUnlit);
    DrawShadedHalfRight(&dc, right.x, right.y, r - 1, innerLit, innerUnlit);
}

// The straight edges between the caps of a pill-shaped button.
void COvalButton::DrawShadedPillEdges(CDC& dc, int r, bool bPressed) const {
    const CPoint& left = m_ptLeft;
    const CPoint& right = m_ptRight;
    const int yBottom = left.y + r; // the outer ring's lowest row
    CLinePens pens(&dc);
    if (bPressed) {
        const struct {
            int y;
            int colourIndex;
        } edges[] = {{1, COLOR_3DDKSHADOW},
                     {2, COLOR_BTNSHADOW},
                     {yBottom - 1, COLOR_3DLIGHT},
                     {yBottom, COLOR_BTNHIGHLIGHT}};
        for (const auto& edge : edges) {
            pens.Use(::GetSysColor(edge.colourIndex));
            DrawLine(&dc, left.x, right.x, edge.y);
        }
        return;
    }
    // The edges carry on the shade the left cap has where they meet it.
    for (int y : {1, 2, yBottom, yBottom - 1}) {
        pens.Use(dc.GetPixel(left.x, y));
        DrawLine(&dc, left.x, right.x, y);
    }
}

// The caption inside radius d of the rim, embossed, or greyed when disabled;
// pressed, it moves one pixel right and down.
void COvalButton::DrawCaption(CDC& dc, int d, UINT state) const {
    CString text;
    GetWindowText(text);
    if (text.IsEmpty())
        return;
    CRgn clip;
    if (m_bStretched)
        clip.CreateRectRgn(m_ptLeft.x - d / 2, m_ptCentre.y - d, m_ptRight.x + d / 2,
                           m_ptCentre.y + d);
    else
        clip.CreateEllipticRgn(m_ptCentre.x - d, m_ptCentre.y - d, m_ptCentre.x + d,
                               m_ptCentre.y + d);
    dc.SelectClipRgn(&clip);

    const SIZE size = dc.GetTextExtent(text);
    const int shift = (state & ODS_SELECTED) ? 1 : 0;
    const int x = m_ptCentre.x - size.cx / 2 + shift;
    const int y = m_ptCentre.y - size.cy / 2 + shift;
    dc.SetBkMode(TRANSPARENT);
    // DrawState draws the greyed text through a monochrome bitmap of the
    // size given, where the font's glyphs may come out a pixel wider than
    // on the screen: the caption then lost its last letter ("Port Ekl").
    // The room to the right stays blank, so a caption that fitted looks
    // as it did.
    const SIZE room = {size.cx + size.cy, size.cy};
    if (state & ODS_DISABLED)
        dc.DrawState(CPoint(x, y), room, text, DSS_DISABLED);
    else
        DrawEmbossedText(dc, x, y, text);
    dc.SelectClipRgn(nullptr);
}

// A highlight, then the caption's colour one pixel up and left of it.
void COvalButton::DrawEmbossedText(CDC& dc, int x, int y, const CString& text) const {
    const COLORREF previous = dc.SetTextColor(::GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.TextOut(x, y, text);
    dc.SetTextColor(m_clrText);
    dc.TextOut(x - 1, y - 1, text);
    dc.SetTextColor(previous);
}
