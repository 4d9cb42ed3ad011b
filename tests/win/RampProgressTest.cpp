// The ramp progress bar, painted for real under Wine: into a memory DC
// through DrawRamp, and on the screen through the window's own WM_PAINT.
#include "controls/RampProgressCtrl.h"

#include <commctrl.h>
#include <gtest/gtest.h>

namespace {

// The main dialog's colours: blue 255 toward blue 94, 161 steps.
void UseDialogColours(CRampProgressCtrl& bar) {
    bar.m_bShowPercent = TRUE;
    // A COLORREF keeps blue in its third byte, so 0x00FF0000 is RGB(0, 0, 255), not red.
    bar.m_clrStart = 0x00FF0000;
    bar.m_clrEnd = 0x005E0000;
    // Red and green are 0xE6 here but zero in every ramp shade, so counting this exact colour
    // finds the figure and not the ramp.
    bar.m_clrText = 0x00FAE6E6;
}

// Step i of n on a bar `width` wide covers [trunc(i*w), trunc((i+1)*w)).
int StepOfColumn(int x, int width, int steps) {
    // The width is rounded to float, then multiplied as double. For 209 columns and 161 steps it
    // is about 1.298: steps 0 to 2 get one column each, step 3 gets columns 3 and 4.
    const float w = static_cast<float>(static_cast<double>(width) / steps);
    for (int i = 0; i < steps; ++i)
        if (x < static_cast<int>((i + 1) * static_cast<double>(w)))
            return i;
    // The float lies just below 209/161, so 161 steps end at 208.99999 and column 208 belongs to
    // no step.
    return -1;
}

class MemoryCanvas {
public:
    MemoryCanvas(int width, int height) {
        // The bitmap must be made from the screen DC: one compatible with a fresh memory DC would
        // be monochrome.
        HDC screen = GetDC(nullptr);
        m_dc.Attach(CreateCompatibleDC(screen));
        m_bitmap.Attach(CreateCompatibleBitmap(screen, width, height));
        ReleaseDC(nullptr, screen);
        m_old = ::SelectObject(m_dc.m_hDC, m_bitmap.m_hObject);
    }
    // Members are destroyed after this body, m_bitmap before m_dc, and GDI does not delete a
    // bitmap that is still selected.
    ~MemoryCanvas() { ::SelectObject(m_dc.m_hDC, m_old); }
    CDC* DC() { return &m_dc; }

private:
    CDC m_dc;
    CGdiObject m_bitmap;
    HGDIOBJ m_old;
};

TEST(RampDrawing, DialogColoursGiveABlueStepPerShade) {
    CRampProgressCtrl bar;
    UseDialogColours(bar);
    MemoryCanvas canvas(209, 10);
    bar.DrawRamp(canvas.DC(), CRect(0, 0, 209, 10), 209);
    for (int x = 0; x < 209; ++x) {
        const int step = StepOfColumn(x, 209, 161);
        // At column 208 the step is -1; RGB keeps only the low byte of 256, so black is expected
        // there.
        ASSERT_EQ(canvas.DC()->GetPixel(x, 5), RGB(0, 0, 255 - step)) << "column " << x;
    }
    EXPECT_EQ(canvas.DC()->GetPixel(0, 0), RGB(0, 0, 255));
    // Column 207 is the last step, 160, and 255 - 160 = 95, one shade short of blue 94.
    EXPECT_EQ(canvas.DC()->GetPixel(207, 9), RGB(0, 0, 95)); // the end colour is never reached
}

TEST(RampDrawing, DefaultColoursRunRedTowardBlueIn255Steps) {
    CRampProgressCtrl bar;
    MemoryCanvas canvas(255, 4);
    // At 255 columns a step is exactly one column wide, so x is also the step number.
    bar.DrawRamp(canvas.DC(), CRect(0, 0, 255, 4), 255);
    for (int x = 0; x < 255; ++x)
        ASSERT_EQ(canvas.DC()->GetPixel(x, 1), RGB(255 - x, 0, x)) << "column " << x;
}

TEST(RampDrawing, StepHoldingTheFillEdgeIsWholeAndTheRestIsBackground) {
    CRampProgressCtrl bar;
    UseDialogColours(bar);
    bar.m_clrBackground = RGB(1, 2, 3);
    MemoryCanvas canvas(209, 4);
    // Fill edge 2 falls in step 2, which covers just column 2, so columns 0 to 2 are coloured.
    bar.DrawRamp(canvas.DC(), CRect(0, 0, 209, 4), 2);
    EXPECT_EQ(canvas.DC()->GetPixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(canvas.DC()->GetPixel(1, 1), RGB(0, 0, 254));
    EXPECT_EQ(canvas.DC()->GetPixel(2, 1), RGB(0, 0, 253));
    for (int x = 3; x < 209; ++x)
        ASSERT_EQ(canvas.DC()->GetPixel(x, 1), RGB(1, 2, 3)) << "column " << x;
}

// A real progress control in a shown top-level window, subclassed by the bar.
class RampWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The progress class has to be registered before a window of it can be created.
        INITCOMMONCONTROLSEX init = {sizeof init, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&init);
        m_frame = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 260, 60, nullptr,
                                  nullptr, nullptr, nullptr);
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_NE(m_frame, nullptr);
        HWND progress = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 10, 10, 209,
                                        21, m_frame, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_bar.SubclassWindow(progress));
        m_bar.SetRange(0, 100);
        UseDialogColours(m_bar);
    }
    // Destroying the frame destroys the child bar too, while m_bar is still alive to receive its
    // last messages.
    void TearDown() override { DestroyWindow(m_frame); }

    // Paints at nPos and returns the screen pixel of the bar at (x, y).
    void PaintAt(int nPos) {
        m_bar.SetPos(nPos);
        // RDW_UPDATENOW delivers WM_PAINT before the call returns, so pixels can be read without a
        // message loop.
        RedrawWindow(m_bar.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    COLORREF Pixel(int x, int y) {
        HDC dc = GetDC(m_bar.m_hWnd);
        const COLORREF color = ::GetPixel(dc, x, y);
        ReleaseDC(m_bar.m_hWnd, dc);
        return color;
    }
    // Counts the bar's pixels of one colour, in a copy of the window taken at once.
    int CountPixels(COLORREF color) {
        MemoryCanvas copy(209, 21);
        HDC dc = GetDC(m_bar.m_hWnd);
        ::BitBlt(copy.DC()->m_hDC, 0, 0, 209, 21, dc, 0, 0, SRCCOPY);
        ReleaseDC(m_bar.m_hWnd, dc);
        int n = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 209; ++x)
                n += copy.DC()->GetPixel(x, y) == color;
        return n;
    }

    HWND m_frame = nullptr;
    CRampProgressCtrl m_bar;
};

TEST_F(RampWindow, PositionOneColoursThreeColumns) {
    PaintAt(1);
    // One percent of 209 columns is 2.09, so the fill edge lies in column 2, as in the DrawRamp
    // test with edge 2.
    EXPECT_EQ(Pixel(0, 3), RGB(0, 0, 255));
    EXPECT_EQ(Pixel(1, 3), RGB(0, 0, 254));
    EXPECT_EQ(Pixel(2, 3), RGB(0, 0, 253));
    for (int x : {3, 4, 40, 80, 140, 208}) // away from the centred figure
        EXPECT_EQ(Pixel(x, 3), m_bar.m_clrBackground) << "column " << x;
}

TEST_F(RampWindow, EndsOfTheRangeShowTheEmptyFaceWithoutAFigure) {
    for (int nPos : {0, 100, 101, -5}) {
        PaintAt(nPos);
        EXPECT_EQ(CountPixels(GetSysColor(COLOR_BTNFACE)), 209 * 21) << "position " << nPos;
    }
}

TEST_F(RampWindow, FigureIsDrawnInTheTextColourOnlyWhenAskedFor) {
    PaintAt(50);
    EXPECT_GT(CountPixels(m_bar.m_clrText), 0);
    m_bar.m_bShowPercent = FALSE;
    PaintAt(50);
    EXPECT_EQ(CountPixels(m_bar.m_clrText), 0);
    // Column 104 lies in step 80, so the centre shows blue 175 once no figure covers it.
    EXPECT_EQ(Pixel(104, 10), RGB(0, 0, 255 - StepOfColumn(104, 209, 161)));
}

// Asked for, the figure is readable wherever it lies: black over the light
// background below half, the text colour over the dark ramp above; not asked
// for, it is the text colour throughout, as the loader's bar draws it.
TEST_F(RampWindow, ContrastingFigureReadsOverTheBackgroundAndTheRamp) {
    const COLORREF black = RGB(0, 0, 0);
    struct Case {
        BOOL contrast;
        int nPos;
        bool black, text;
    } const cases[] = {{FALSE, 20, false, true},
                       {TRUE, 20, true, false},
                       {TRUE, 80, false, true},
                       {FALSE, 80, false, true}};
    for (const Case& c : cases) {
        m_bar.m_bContrastText = c.contrast;
        PaintAt(c.nPos);
        EXPECT_EQ(CountPixels(black) > 0, c.black) << c.contrast << " at " << c.nPos;
        EXPECT_EQ(CountPixels(m_bar.m_clrText) > 0, c.text) << c.contrast << " at " << c.nPos;
    }
}

TEST_F(RampWindow, RangeResetsThePositionAndPositionsAreNotClamped) {
    m_bar.SetPos(40);
    m_bar.SetRange(0, 100);
    EXPECT_EQ(m_bar.m_nPos, 0);
    // With FALSE, PBM_GETRANGE returns the upper limit.
    EXPECT_EQ(SendMessageW(m_bar.m_hWnd, PBM_GETRANGE, FALSE, 0), 100);
    m_bar.SetPos(250);
    EXPECT_EQ(m_bar.m_nPos, 250);
    m_bar.SetPos(-7);
    EXPECT_EQ(m_bar.m_nPos, -7);
}

TEST_F(RampWindow, ReadersOfThePositionSeeItClampedToTheRange) {
    struct Case {
        int set;
        int reported;
    };
    // SetPos returns the old position clamped, although m_nPos holds it raw: the four calls return
    // 0, 40, 100 and 0.
    int previous = 0;
    for (const Case& c : {Case{40, 40}, Case{250, 100}, Case{-7, 0}, Case{100, 100}}) {
        EXPECT_EQ(m_bar.SetPos(c.set), previous) << c.set;
        EXPECT_EQ(SendMessageW(m_bar.m_hWnd, PBM_GETPOS, 0, 0), c.reported) << c.set;
        previous = c.reported;
    }
    EXPECT_EQ(SendMessageW(m_bar.m_hWnd, PBM_SETPOS, 30, 0), 100); // from outside, as SetPos
    EXPECT_EQ(m_bar.m_nPos, 30);
}

TEST_F(RampWindow, ANewPositionIsPaintedSoonWithoutBeingAskedFor) {
    PaintAt(0);
    ASSERT_EQ(Pixel(5, 3), GetSysColor(COLOR_BTNFACE));
    m_bar.SetPos(60);
    const DWORD start = GetTickCount();
    MSG msg;
    // The unsigned difference stays right even if the tick count wraps during the wait.
    while (GetTickCount() - start < 4 * CRampProgressCtrl::kPaintIntervalMs + 100) {
        // Without this pump no posted timer or paint message would reach the bar.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(5);
    }
    EXPECT_EQ(Pixel(5, 3), RGB(0, 0, 255 - StepOfColumn(5, 209, 161)));
}

TEST_F(RampWindow, EraseBackgroundDrawsNothing) {
    PaintAt(30);
    const COLORREF before = Pixel(5, 5);
    HDC dc = GetDC(m_bar.m_hWnd);
    // The answer 1 tells Windows that the background is dealt with; the unchanged pixel shows that
    // nothing was drawn for it.
    EXPECT_EQ(SendMessageW(m_bar.m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    ReleaseDC(m_bar.m_hWnd, dc);
    EXPECT_EQ(Pixel(5, 5), before);
}

} // namespace
