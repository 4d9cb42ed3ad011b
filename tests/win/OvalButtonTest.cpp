// The oval button under Wine: its drawing functions and DrawItem painting
// into memory DCs, and its shape on real button windows.
#include "controls/OvalButton.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace {

const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kWhite = RGB(255, 255, 255);
const double kPi = 3.141592654;
const double kHalfPi = 1.570796327;

using Pixels = std::set<std::pair<int, int>>;
using Octant = std::vector<std::pair<int, int>>;

// One octant of the midpoint circle, worked out by hand from the stepping
// rule (x = r, y = 0, e = -r; e += 2y + 1; y++; if e >= 0: x--, e -= 2x).
const Octant kOctant9 = {{9, 0}, {9, 1}, {9, 2}, {8, 3}, {8, 4}, {7, 5}, {7, 6}};
// For r = 8, e runs -8, -7, -4 and reaches 1 at y = 3, so x drops to 7 and e to -13. It is next
// above zero at y = 5, where x drops to 6. The octant ends before y would pass x.
const Octant kOctant8 = {{8, 0}, {8, 1}, {8, 2}, {7, 3}, {7, 4}, {6, 5}};

// Turns one octant into the whole circle around (x0, y0) by changing signs and swapping x and y.
// The set merges points that coincide: (9, 0) gives four pixels, (9, 1) gives eight. With
// everyOther the steps 0, 2, 4 and so on are kept, so the four points on the axes stay in a dotted
// circle.
Pixels Mirror(const Octant& octant, int x0, int y0, bool everyOther) {
    Pixels pixels;
    for (size_t step = 0; step < octant.size(); step += everyOther ? 2 : 1) {
        const int x = octant[step].first, y = octant[step].second;
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                pixels.insert({x0 + sx * x, y0 + sy * y});
                pixels.insert({x0 + sx * y, y0 + sy * x});
            }
    }
    return pixels;
}

// The shading rule, written out here once more to check the button against.
COLORREF ExpectedShade(double angle, COLORREF lit, COLORREF unlit) {
    // The light comes from -1.88 radians, about 108 degrees anticlockwise from the right: the top,
    // a little to the left. Screen y grows downwards, so negative angles point up. d is how far
    // the pixel's direction is turned from the light.
    double d = -1.88 - angle;
    if (d < -3.1415)
        d += 6.293;
    else if (d > 3.1415)
        d = 6.293 - d;
    // The share of the lit colour: 1 facing the light, falling to 0 on the opposite side. The
    // cosine is even, so the sign of d doesn't matter.
    const double w = (std::cos(d) + 1.0) / 2.0;
    COLORREF result = 0;
    for (int shift : {0, 8, 16}) {
        // The cast cuts the fraction off instead of rounding. At angle 0, w is about 0.348, and
        // white on black gives 88.7, which becomes 88.
        const int c =
            static_cast<int>(((lit >> shift) & 0xFF) * w + ((unlit >> shift) & 0xFF) * (1.0 - w));
        result |= static_cast<COLORREF>(c & 0xFF) << shift;
    }
    return result;
}

// An off-screen bitmap with its own device context, filled with one colour, which drawing code
// paints into and tests read back pixel by pixel.
class MemoryCanvas {
public:
    MemoryCanvas(int width, int height, COLORREF background) : m_width(width), m_height(height) {
        HDC screen = GetDC(nullptr);
        m_dc.Attach(CreateCompatibleDC(screen));
        // Made compatible with the screen, not with m_dc: a new memory DC holds a one-pixel
        // monochrome bitmap, and a bitmap compatible with that would have no colours.
        m_bitmap.Attach(CreateCompatibleBitmap(screen, width, height));
        ReleaseDC(nullptr, screen);
        m_old = ::SelectObject(m_dc.m_hDC, m_bitmap.m_hObject);
        CRect all(0, 0, width, height);
        m_dc.FillSolidRect(&all, background);
    }
    // The first bitmap goes back in before the members are destroyed, because GDI doesn't delete a
    // bitmap that is still selected into a DC.
    ~MemoryCanvas() { ::SelectObject(m_dc.m_hDC, m_old); }
    CDC* DC() { return &m_dc; }
    COLORREF Pixel(int x, int y) const { return m_dc.GetPixel(x, y); }
    // Collects exact matches only, so a pixel of a neighbouring shade is left out. Comparing the
    // result with an expected set finds both missing and stray pixels of that colour.
    Pixels PixelsOf(COLORREF colour) const {
        Pixels found;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (Pixel(x, y) == colour)
                    found.insert({x, y});
        return found;
    }
    // Same size assumed.
    bool SameAs(const MemoryCanvas& other) const {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (Pixel(x, y) != other.Pixel(x, y))
                    return false;
        return true;
    }

private:
    int m_width, m_height;
    CDC m_dc;
    CGdiObject m_bitmap;
    HGDIOBJ m_old;
};

// The expected colours are plain numbers, so this test doesn't lean on ExpectedShade, which later
// tests use for colours that depend on the system.
TEST(OvalShade, RuleExamples) {
    // Here d is -pi, which is below -3.1415 and so becomes about 3.1514. That is just past pi,
    // which leaves w slightly above 0: 255 * (1 - w) is about 254.99 and is cut to 254.
    const double opposite = -1.88 + 3.14159265358979;
    const struct {
        double angle;
        COLORREF lit, unlit, expected;
    } cases[] = {
        {-1.88, RGB(12, 34, 56), RGB(200, 100, 0), RGB(12, 34, 56)}, // facing the light
        {opposite, kBlack, kWhite, RGB(254, 254, 254)},              // never fully away
        {opposite, kBlack, RGB(255, 0, 128), RGB(254, 0, 127)},
        {kPi, kWhite, kBlack, RGB(165, 165, 165)},  // wrapped by adding 6.293
        {-kPi, kWhite, kBlack, RGB(166, 166, 166)}, // no wrap: not the same as pi
        {-5.5, kWhite, kBlack, RGB(13, 13, 13)},    // d = 3.62, taken as 6.293 - d
        {-kHalfPi, kWhite, kBlack, RGB(248, 248, 248)},
        {kHalfPi, kWhite, kBlack, RGB(5, 5, 5)},
        {0.0, kWhite, kBlack, RGB(88, 88, 88)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetShadeColor(c.angle, c.lit, c.unlit), c.expected) << "angle " << c.angle;
}

TEST(OvalRings, CircleIsTheMirroredMidpointOctant) {
    for (bool dotted : {false, true}) {
        MemoryCanvas canvas(24, 24, kWhite);
        // Radius 9 around (11, 12) spans columns 2 to 20 and rows 3 to 21, so the whole circle
        // lies within the canvas.
        DrawCircle(canvas.DC(), 11, 12, 9, kBlack, dotted);
        EXPECT_EQ(canvas.PixelsOf(kBlack), Mirror(kOctant9, 11, 12, dotted)) << "dotted " << dotted;
    }
}

TEST(OvalRings, ShadedHalvesCoverTheirSideOfTheCircle) {
    for (const Octant& octant : {kOctant9, kOctant8}) {
        // An octant starts at (r, 0), so its first x is the radius.
        const int radius = octant.front().first;
        Pixels leftHalf, rightHalf;
        for (const auto& p : Mirror(octant, 11, 12, false)) {
            // Column 11, through the centre, belongs to both halves, hence <= here and >= below.
            if (p.first <= 11)
                leftHalf.insert(p);
            if (p.first >= 11)
                rightHalf.insert(p);
        }
        MemoryCanvas left(24, 24, kWhite), right(24, 24, kWhite);
        // With black as both the lit and the unlit colour, the shade is black at any angle, so
        // only the shape is compared.
        DrawShadedHalfLeft(left.DC(), 11, 12, radius, kBlack, kBlack);
        DrawShadedHalfRight(right.DC(), 11, 12, radius, kBlack, kBlack);
        EXPECT_EQ(left.PixelsOf(kBlack), leftHalf) << "radius " << radius;
        EXPECT_EQ(right.PixelsOf(kBlack), rightHalf) << "radius " << radius;
    }
}

TEST(OvalRings, HalvesAreShadedByDirectionAndTheLaterPointWins) {
    // White lit and black unlit make each channel 255 * w, so the levels are those of
    // RuleExamples. The centres are two columns apart, which puts the leftmost pixel at 10 - 9 =
    // 1, the rightmost at 12 + 9 = 21, and leaves column 11 untouched.
    MemoryCanvas canvas(24, 24, kWhite);
    DrawShadedHalfLeft(canvas.DC(), 10, 10, 9, kWhite, kBlack);
    DrawShadedHalfRight(canvas.DC(), 12, 10, 9, kWhite, kBlack);
    EXPECT_EQ(canvas.Pixel(1, 10), RGB(166, 166, 166)); // -pi plotted after pi
    EXPECT_EQ(canvas.Pixel(10, 1), RGB(248, 248, 248)); // tops
    EXPECT_EQ(canvas.Pixel(12, 1), RGB(248, 248, 248));
    EXPECT_EQ(canvas.Pixel(10, 19), RGB(5, 5, 5));    // bottom
    EXPECT_EQ(canvas.Pixel(21, 10), RGB(88, 88, 88)); // right
    EXPECT_EQ(canvas.Pixel(11, 1), kWhite);           // between the two centres
}

// The button's owner-draw request, painted into canvas.
void RenderButton(COvalButton& button, MemoryCanvas& canvas, UINT state, int width, int height) {
    // Fills in the request by hand and calls DrawItem directly, so no message is needed and the
    // painting lands in the canvas instead of the window. The fields not set below stay zero.
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_BUTTON;
    item.hwndItem = button.m_hWnd;
    item.hDC = canvas.DC()->m_hDC;
    item.rcItem = CRect(0, 0, width, height);
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = state;
    button.DrawItem(&item);
}

// A real BUTTON in a shown top-level window whose object reflects WM_DRAWITEM.
class OvalWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 120, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(m_frame, nullptr);
        // The parent needs an object of its own: WM_DRAWITEM goes to the parent window, and this
        // object passes it back to the button.
        ASSERT_TRUE(m_frameObject.SubclassWindow(m_frame));
    }
    // Destroying the frame destroys its child windows too, so a button attached to m_button needs
    // no call of its own.
    void TearDown() override { DestroyWindow(m_frame); }

    // Placed at (5, 7) in the frame, not at the origin, so that a button that moves while being
    // resized can be noticed. It starts as BS_PUSHBUTTON; changing that is left to the button
    // class.
    HWND MakeButton(int width, int height, const wchar_t* text = L"", DWORD style = 0) {
        return CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | style, 5,
                               7, width, height, m_frame, nullptr, nullptr, nullptr);
    }
    // A button of the given size attached to m_button.
    void Attach(int width, int height, const wchar_t* text = L"", DWORD style = 0) {
        HWND hWnd = MakeButton(width, height, text, style);
        ASSERT_NE(hWnd, nullptr);
        ASSERT_TRUE(m_button.SubclassWindow(hWnd));
    }
    CRect RectInFrame(HWND hWnd) {
        CRect rc;
        GetWindowRect(hWnd, &rc);
        // Converts from screen to frame coordinates. A RECT is laid out as two POINTs, hence the
        // cast and the count of 2.
        MapWindowPoints(nullptr, m_frame, reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    }
    void Render(MemoryCanvas& canvas, UINT state, int width, int height) {
        RenderButton(m_button, canvas, state, width, height);
    }

    HWND m_frame = nullptr;
    CWnd m_frameObject;
    COvalButton m_button;
};

TEST_F(OvalWindow, ShapeComesFromTheClientRectangle) {
    // The numbers follow from the final size: the centre is half the width and height, the radius
    // half the height less 1, and the cap centres lie at x = radius and x = width - 1 - radius.
    // For 108 x 27 that is 27 / 2 - 1 = 12, then 12 and 108 - 1 - 12 = 95.
    const struct {
        int width, height;
        BOOL stretched;
        int centreX, centreY, radius, leftX, rightX, finalWidth, finalHeight;
    } cases[] = {
        {108, 27, TRUE, 54, 13, 12, 12, 95, 108, 27},
        {20, 20, FALSE, 10, 10, 9, 9, 10, 20, 20},
        {21, 21, FALSE, 10, 10, 9, 9, 11, 21, 21},
        {21, 20, TRUE, 10, 10, 9, 9, 11, 21, 20},  // one pixel wider: a pill
        {20, 30, FALSE, 10, 10, 9, 9, 10, 20, 20}, // taller: squared at its top-left
    };
    for (const auto& c : cases) {
        COvalButton button;
        HWND hWnd = MakeButton(c.width, c.height);
        ASSERT_TRUE(button.SubclassWindow(hWnd));
        // Read straight after subclassing, with no drawing asked for in between: the shape and the
        // new size must be settled by then.
        const CRect placed = RectInFrame(hWnd);
        EXPECT_EQ(button.m_bStretched, c.stretched) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptCentre.x, c.centreX) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptCentre.y, c.centreY) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_nRadius, c.radius) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptLeft.x, c.leftX) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptLeft.y, c.centreY) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptRight.x, c.rightX) << c.width << "x" << c.height;
        EXPECT_EQ(button.m_ptRight.y, c.centreY) << c.width << "x" << c.height;
        EXPECT_EQ(placed.left, 5) << c.width << "x" << c.height;
        EXPECT_EQ(placed.top, 7) << c.width << "x" << c.height;
        EXPECT_EQ(placed.Width(), c.finalWidth) << c.width << "x" << c.height;
        EXPECT_EQ(placed.Height(), c.finalHeight) << c.width << "x" << c.height;
        // Windows sends WM_DRAWITEM only for an owner-drawn button, so attaching has to replace
        // the push button type.
        EXPECT_EQ(GetWindowLongW(hWnd, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
        EXPECT_EQ(button.m_rgn.m_hObject, nullptr); // the window owns it now
        DestroyWindow(hWnd);
    }
}

TEST_F(OvalWindow, WindowRegionIsTheInscribedEllipse) {
    const struct {
        int width, height, regionWidth, regionHeight;
    } cases[] = {{108, 27, 108, 27}, {20, 30, 20, 20}};
    for (const auto& c : cases) {
        COvalButton button;
        HWND hWnd = MakeButton(c.width, c.height);
        ASSERT_TRUE(button.SubclassWindow(hWnd));
        const int w = c.regionWidth, h = c.regionHeight;
        // GetWindowRgn copies into a region that already exists, so an empty one is made to
        // receive it.
        HRGN actual = CreateRectRgn(0, 0, 0, 0);
        HRGN expected = CreateEllipticRgn(0, 0, w, h);
        EXPECT_EQ(GetWindowRgn(hWnd, actual), COMPLEXREGION);
        // Point by point: Wine's EqualRgn tells equal regions apart by their bands.
        for (int y = -2; y < h + 2; ++y)
            for (int x = -2; x < w + 2; ++x)
                ASSERT_EQ(PtInRegion(actual, x, y), PtInRegion(expected, x, y))
                    << c.width << "x" << c.height << " at (" << x << ", " << y << ")";
        // Fixed points that don't depend on the expected region: the middle and the edges'
        // midpoints are inside, the corners outside.
        EXPECT_TRUE(PtInRegion(actual, w / 2, h / 2));
        EXPECT_TRUE(PtInRegion(actual, w / 2, 0));
        EXPECT_TRUE(PtInRegion(actual, 0, h / 2));
        for (POINT corner : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}})
            EXPECT_FALSE(PtInRegion(actual, corner.x, corner.y)) << corner.x << ", " << corner.y;
        // Both regions are the test's to delete; GetWindowRgn filled in a copy, not the window's
        // own region.
        DeleteObject(actual);
        DeleteObject(expected);
        DestroyWindow(hWnd);
    }
}

TEST_F(OvalWindow, StretchedEdgesContinueTheCapsShading) {
    Attach(108, 27);
    MemoryCanvas canvas(108, 27, kWhite);
    Render(canvas, 0, 108, 27);
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    const COLORREF light = GetSysColor(COLOR_3DLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The rims are circles of radius 12 and 11 around row 13, so the straight edges lie at 13 - 12
    // = 1 and 2 above, and at 24 and 13 + 12 = 25 below. They take the shade the caps have at
    // their very top and bottom, which leaves no seam where they meet.
    const struct {
        int y;
        COLORREF expected;
    } rows[] = {{1, ExpectedShade(-kHalfPi, highlight, dark)},
                {2, ExpectedShade(-kHalfPi, light, shadow)},
                {24, ExpectedShade(kHalfPi, light, shadow)},
                {25, ExpectedShade(kHalfPi, highlight, dark)}};
    for (const auto& row : rows)
        for (int x = 12; x <= 95; ++x)
            ASSERT_EQ(canvas.Pixel(x, row.y), row.expected) << "(" << x << ", " << row.y << ")";
    // Rows 0 and 26 lie just outside the outer rim and hold nothing but the face colour.
    for (int x : {0, 11, 54, 96, 107}) {
        EXPECT_EQ(canvas.Pixel(x, 0), GetSysColor(COLOR_BTNFACE)) << "column " << x;
        EXPECT_EQ(canvas.Pixel(x, 26), GetSysColor(COLOR_BTNFACE)) << "column " << x;
    }
    EXPECT_EQ(canvas.Pixel(54, 13), GetSysColor(COLOR_BTNFACE)); // no caption
}

TEST_F(OvalWindow, PressedStretchedEdgesTakeTheSunkenColours) {
    Attach(108, 27);
    MemoryCanvas canvas(108, 27, kWhite);
    Render(canvas, ODS_SELECTED, 108, 27);
    // Pressed, the straight edges take plain system colours instead of shades, with the dark ones
    // on top and the light ones below, the reverse of the raised look.
    const struct {
        int y, colourIndex;
    } rows[] = {
        {1, COLOR_3DDKSHADOW}, {2, COLOR_BTNSHADOW}, {24, COLOR_3DLIGHT}, {25, COLOR_BTNHIGHLIGHT}};
    for (const auto& row : rows)
        for (int x = 13; x <= 94; ++x) // the caps hold both ends
            ASSERT_EQ(canvas.Pixel(x, row.y), GetSysColor(row.colourIndex))
                << "(" << x << ", " << row.y << ")";
}

// Side 21: half rings around (9, 10) and (11, 10), column 10 open at the ends.
TEST_F(OvalWindow, SquareButtonIsRound) {
    Attach(21, 21);
    MemoryCanvas canvas(21, 21, kWhite);
    Render(canvas, 0, 21, 21);
    // The circle is built around column 0 and then pulled apart: the left half moves to centre 9,
    // the right half to centre 11. A point on column 0 goes to both, so (0, 1) becomes (9, 1) and
    // (11, 1), and column 10 gets none.
    Pixels rim;
    for (const Octant& octant : {kOctant9, kOctant8})
        for (const auto& p : Mirror(octant, 0, 10, false)) {
            if (p.first <= 0)
                rim.insert({p.first + 9, p.second});
            if (p.first >= 0)
                rim.insert({p.first + 11, p.second});
        }
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            if (!rim.count({x, y})) {
                // Off the rim, the button shows bare face colour, inside the ring as well as in
                // the corners.
                ASSERT_EQ(canvas.Pixel(x, y), GetSysColor(COLOR_BTNFACE))
                    << "(" << x << ", " << y << ")";
            }
    const COLORREF lit = GetSysColor(COLOR_BTNHIGHLIGHT), unlit = GetSysColor(COLOR_3DDKSHADOW);
    EXPECT_EQ(canvas.Pixel(9, 1), ExpectedShade(-kHalfPi, lit, unlit));
    EXPECT_EQ(canvas.Pixel(11, 1), ExpectedShade(-kHalfPi, lit, unlit));
    EXPECT_EQ(canvas.Pixel(0, 10), ExpectedShade(-kPi, lit, unlit));
    EXPECT_EQ(canvas.Pixel(20, 10), ExpectedShade(0.0, lit, unlit));
    EXPECT_EQ(canvas.Pixel(9, 19), ExpectedShade(kHalfPi, lit, unlit));
}

TEST_F(OvalWindow, FocusCirclesOnlyOnARoundButtonThatAsksForThem) {
    Attach(21, 21);
    MemoryCanvas focused(21, 21, kWhite), plain(21, 21, kWhite);
    // Both circles are checked at points on their axes. These belong to a dotted circle's first
    // step, which is drawn, and (10, 1) lies in the column the half rings leave open, so black
    // there can only come from the focus circle.
    Render(focused, ODS_FOCUS, 21, 21);
    Render(plain, 0, 21, 21);
    EXPECT_EQ(focused.Pixel(10, 1), kBlack); // solid, radius 9 around (10, 10)
    EXPECT_EQ(focused.Pixel(10, 19), kBlack);
    EXPECT_EQ(focused.Pixel(16, 10), kBlack); // dotted, radius 9 - 3
    EXPECT_EQ(focused.Pixel(10, 4), kBlack);
    EXPECT_EQ(plain.Pixel(10, 1), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(plain.Pixel(16, 10), GetSysColor(COLOR_BTNFACE));

    // With the flag off, a focused button must match an unfocused one in every pixel.
    m_button.m_bDrawFocus = FALSE;
    MemoryCanvas unasked(21, 21, kWhite);
    Render(unasked, ODS_FOCUS, 21, 21);
    EXPECT_TRUE(unasked.SameAs(plain));
}

TEST_F(OvalWindow, StretchedButtonNeverShowsFocus) {
    Attach(108, 27, L"Y\u00fckle");
    MemoryCanvas focused(108, 27, kWhite), plain(108, 27, kWhite);
    // The two pictures are compared whole, so a focus mark anywhere, around the caption too, would
    // fail.
    Render(focused, ODS_FOCUS, 108, 27);
    Render(plain, 0, 108, 27);
    EXPECT_TRUE(focused.SameAs(plain));
}

TEST_F(OvalWindow, PressingMovesTheCaptionOnePixelRightAndDown) {
    const DWORD styles[] = {0, BS_FLAT};
    for (DWORD style : styles) {
        COvalButton button;
        HWND hWnd = MakeButton(108, 27, L"Load", style);
        ASSERT_TRUE(button.SubclassWindow(hWnd));
        button.m_clrText = RGB(155, 0, 0);
        MemoryCanvas up(108, 27, kWhite), down(108, 27, kWhite);
        RenderButton(button, up, 0, 108, 27);
        RenderButton(button, down, ODS_SELECTED, 108, 27);
        // Counted so that the test can't pass on two blank faces, which would match under any
        // shift.
        int captionPixels = 0;
        // These bounds keep both pictures clear of the edges: the shifted reads end at row 21 and
        // column 92, above the flat style's highlight line at row 22 and left of the right cap's
        // centre at 95.
        for (int y = 4; y < 21; ++y)
            for (int x = 14; x < 92; ++x) {
                ASSERT_EQ(down.Pixel(x + 1, y + 1), up.Pixel(x, y))
                    << "style " << style << " (" << x << ", " << y << ")";
                captionPixels += up.Pixel(x, y) == RGB(155, 0, 0);
            }
        EXPECT_GT(captionPixels, 0) << "style " << style;
        DestroyWindow(hWnd);
    }
}

TEST_F(OvalWindow, CaptionIsEmbossedAndClippedToTheFace) {
    Attach(108, 27, L"A caption far too long to fit on this button");
    m_button.m_clrText = RGB(1, 130, 3);
    MemoryCanvas canvas(108, 27, kWhite);
    Render(canvas, 0, 108, 27);
    const Pixels text = canvas.PixelsOf(RGB(1, 130, 3));
    ASSERT_FALSE(text.empty());
    // Both start outside the picture, so the first caption pixel sets them.
    int left = 108, right = -1;
    for (const auto& p : text) {
        left = std::min(left, p.first);
        right = std::max(right, p.first);
        EXPECT_GE(p.second, 1);
        EXPECT_LT(p.second, 25);
    }
    // The clip rectangle (6, 1, 101, 25); the long text runs to its ends,
    // give or take the gaps between letters.
    EXPECT_GE(left, 6);
    // The clip rectangle's right side is exclusive, so column 100 is the last one the text may
    // touch.
    EXPECT_LE(left, 8);
    EXPECT_LE(right, 100);
    EXPECT_GE(right, 97);
    // The highlight copy shows one pixel lower right of the caption.
    int highlighted = 0;
    // Places where the caption covers its own highlight are skipped; only those where the copy
    // shows through are counted.
    for (const auto& p : text)
        highlighted += !text.count({p.first + 1, p.second + 1}) &&
                       canvas.Pixel(p.first + 1, p.second + 1) == GetSysColor(COLOR_BTNHIGHLIGHT);
    EXPECT_GT(highlighted, 0);
}

TEST_F(OvalWindow, DisabledCaptionIgnoresTheTextColour) {
    Attach(108, 27, L"&Stop");
    m_button.m_clrText = RGB(1, 130, 3);
    MemoryCanvas enabled(108, 27, kWhite), disabled(108, 27, kWhite), empty(108, 27, kWhite);
    Render(enabled, 0, 108, 27);
    Render(disabled, ODS_DISABLED, 108, 27);
    // The same button is drawn again without text, so its difference from the disabled picture can
    // only be the caption.
    SetWindowTextW(m_button.m_hWnd, L"");
    Render(empty, ODS_DISABLED, 108, 27);
    // Shows that the text colour is found when it is used; without this, its absence from the
    // disabled picture would prove little.
    EXPECT_FALSE(enabled.PixelsOf(RGB(1, 130, 3)).empty());
    EXPECT_TRUE(disabled.PixelsOf(RGB(1, 130, 3)).empty());
    EXPECT_FALSE(disabled.SameAs(empty)); // the caption is there
    EXPECT_FALSE(disabled.SameAs(enabled));
}

// A dotless ı drawn greyed must not turn into an i, whatever the system's
// ANSI code page.
TEST_F(OvalWindow, DisabledCaptionKeepsItsTurkishLetters) {
    Attach(108, 27, L"Com Ayar\u0131");
    MemoryCanvas dotless(108, 27, kWhite), dotted(108, 27, kWhite);
    Render(dotless, ODS_DISABLED, 108, 27);
    SetWindowTextW(m_button.m_hWnd, L"Com Ayari");
    Render(dotted, ODS_DISABLED, 108, 27);
    EXPECT_FALSE(dotless.SameAs(dotted));
}

TEST_F(OvalWindow, FlatRoundButtonHasATwoColourOutlineAndNoPressedLook) {
    Attach(21, 21, L"", BS_FLAT);
    MemoryCanvas up(21, 21, kWhite), down(21, 21, kWhite);
    Render(up, 0, 21, 21);
    Render(down, ODS_SELECTED, 21, 21);
    // A flat button draws whole circles around the one centre (10, 10), not two half rings.
    // PixelsOf searches the whole canvas, so these two colours may appear nowhere else. The canvas
    // starts white, so where the highlight is white as well, the background must have been painted
    // over completely.
    EXPECT_EQ(up.PixelsOf(GetSysColor(COLOR_3DDKSHADOW)), Mirror(kOctant9, 10, 10, false));
    EXPECT_EQ(up.PixelsOf(GetSysColor(COLOR_BTNHIGHLIGHT)), Mirror(kOctant8, 10, 10, false));
    EXPECT_TRUE(down.SameAs(up));
}

TEST_F(OvalWindow, FlatStretchedButtonHasStraightTwoColourEdges) {
    Attach(108, 27, L"", BS_FLAT);
    MemoryCanvas canvas(108, 27, kWhite);
    Render(canvas, 0, 108, 27);
    // r = 12: dark at y = 0 and 2r - 1, highlight at y = 1 and 2r - 2, from x = 12 to 94.
    const struct {
        int y, colourIndex;
    } rows[] = {{0, COLOR_3DDKSHADOW},
                {23, COLOR_3DDKSHADOW},
                {1, COLOR_BTNHIGHLIGHT},
                {22, COLOR_BTNHIGHLIGHT}};
    // Starts and ends one column inside the lines, clear of the points where the caps join them.
    for (const auto& row : rows)
        for (int x = 13; x <= 93; ++x)
            ASSERT_EQ(canvas.Pixel(x, row.y), GetSysColor(row.colourIndex))
                << "(" << x << ", " << row.y << ")";
    EXPECT_EQ(canvas.Pixel(54, 12), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(canvas.Pixel(54, 25), GetSysColor(COLOR_BTNFACE)); // no 3-D edge below
}

// The parent's WM_DRAWITEM reaches DrawItem, and the screen shows the rim.
TEST_F(OvalWindow, PaintsOnTheScreenThroughReflection) {
    Attach(108, 27, L"OK");
    // RDW_UPDATENOW has the window painted before the call returns, so the test needs no message
    // loop.
    RedrawWindow(m_button.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    MemoryCanvas expected(108, 27, kWhite);
    Render(expected, 0, 108, 27);
    HDC dc = GetDC(m_button.m_hWnd);
    // Samples the top edge's two rows, the bottom edge, the bare face and the caption's area, and
    // compares them with a direct render, so no colours have to be written out here.
    for (POINT p : {POINT{54, 1}, POINT{54, 2}, POINT{40, 25}, POINT{30, 13}, POINT{54, 13}})
        EXPECT_EQ(::GetPixel(dc, p.x, p.y), expected.Pixel(p.x, p.y)) << p.x << ", " << p.y;
    ReleaseDC(m_button.m_hWnd, dc);
}

} // namespace
