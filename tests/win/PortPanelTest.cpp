// The port settings panel: its start from the settings file, the settings
// its controls write, the slide out and in step by step, the snap to the
// main window's right edge and the following while docked.
#include "LoaderWindowFixture.h"

#include <vector>

namespace {

CRect RectOf(HWND hWnd) {
    CRect rc;
    GetWindowRect(hWnd, &rc);
    return rc;
}

int StoredInt(const char* key) {
    return static_cast<int>(
        GetPrivateProfileIntA("SERIALPORT", key, -99, "C:\\Temp\\SerialPort.ini"));
}

bool Checked(HWND hButton) {
    return SendMessageW(hButton, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

class PortPanelTest : public LoaderWindowTest {
protected:
    // Moves the main window away from the screen's edge, so that the panel
    // has room above it.
    CLoaderDlg& OpenAt(int x, int y) {
        CLoaderDlg& dlg = Open();
        SetWindowPos(dlg.m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        PumpFor(20);
        return dlg;
    }
    // The panel's left edge after each step until the slide is finished.
    std::vector<int> Slide(CLoaderDlg& dlg, bool out, int width) {
        dlg.m_bPanelShown = out;
        dlg.m_nPanelSlide = 0;
        std::vector<int> lefts;
        CRect rcPanel(0, 0, width, dlg.m_rcPanel.bottom);
        for (int step = 0; step < 20; ++step) {
            const BOOL finished = dlg.SlidePanel(&dlg.m_portDlg, rcPanel);
            lefts.push_back(RectOf(dlg.m_portDlg.m_hWnd).left);
            if (finished)
                break;
        }
        return lefts;
    }
};

TEST_F(PortPanelTest, StartsFromTheStoredPortAndSpeed) {
    struct Case {
        int port, speed;
        bool com1, com2;
        int entry;
    };
    const Case cases[] = {
        {0, 115200, true, false, 3}, {1, 38400, false, true, 1}, {5, 19200, false, false, 0},
        {0, 57600, true, false, 2},  {1, 9600, false, true, 3},
    };
    for (const Case& c : cases) {
        WritePortSetting(c.port);
        WriteSpeedSetting(c.speed);
        CLoaderDlg& dlg = Open();
        HWND panel = dlg.m_portDlg.m_hWnd;
        EXPECT_EQ(dlg.m_portDlg.m_nPort, c.port);
        EXPECT_EQ(Checked(GetDlgItem(panel, IDC_COM1)), c.com1) << c.port;
        EXPECT_EQ(Checked(GetDlgItem(panel, IDC_COM2)), c.com2) << c.port;
        EXPECT_EQ(dlg.m_portDlg.m_comboSpeed.GetCurSel(), c.entry) << c.speed;
        EXPECT_FALSE(IsWindowVisible(panel));
    }
}

TEST_F(PortPanelTest, ItsControlsWriteTheSettingsAtOnce) {
    CLoaderDlg& dlg = Open(); // PORT 5: neither button marked
    HWND panel = dlg.m_portDlg.m_hWnd;
    SendMessageW(GetDlgItem(panel, IDC_COM2), BM_CLICK, 0, 0);
    EXPECT_EQ(StoredInt("PORT"), 1);
    EXPECT_EQ(dlg.m_portDlg.m_nPort, 1);
    SendMessageW(GetDlgItem(panel, IDC_COM1), BM_CLICK, 0, 0);
    EXPECT_EQ(StoredInt("PORT"), 0);
    EXPECT_EQ(dlg.m_portDlg.m_nPort, 0);
    EXPECT_TRUE(Checked(GetDlgItem(panel, IDC_COM1)));

    const int speeds[] = {19200, 38400, 57600, 115200};
    HWND combo = GetDlgItem(panel, IDC_SPEED);
    for (int entry = 0; entry < 4; ++entry) {
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
        SendMessageW(panel, WM_COMMAND, MAKEWPARAM(IDC_SPEED, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        EXPECT_EQ(StoredInt("SPEED"), speeds[entry]);
    }
}

TEST_F(PortPanelTest, SlidesOutAndInStepByStep) {
    CLoaderDlg& dlg = OpenAt(100, 100);
    const int right = RectOf(dlg.m_hWnd).right;
    const std::vector<int> out157 = Slide(dlg, true, 157);
    EXPECT_EQ(out157, (std::vector<int>{right - 137, right - 117, right - 97, right - 77,
                                        right - 57, right - 37, right}));
    EXPECT_TRUE(dlg.m_portDlg.m_bDocked);
    const CRect panel = RectOf(dlg.m_portDlg.m_hWnd);
    EXPECT_EQ(panel.top, RectOf(dlg.m_hWnd).top + 20);
    EXPECT_EQ(panel.Width(), 157);
    EXPECT_EQ(panel.Height(), dlg.m_rcPanel.bottom);

    const std::vector<int> in157 = Slide(dlg, false, 157);
    EXPECT_EQ(in157, (std::vector<int>{right - 20, right - 40, right - 60, right - 80, right - 100,
                                       right - 120, right - 157}));
    EXPECT_FALSE(dlg.m_portDlg.m_bDocked);
    EXPECT_FALSE(IsWindowVisible(dlg.m_portDlg.m_hWnd));

    const std::vector<int> out160 = Slide(dlg, true, 160);
    ASSERT_EQ(out160.size(), 8u);
    for (int step = 0; step < 8; ++step)
        EXPECT_EQ(out160[static_cast<std::size_t>(step)], right - 160 + 20 * (step + 1));
    const std::vector<int> in160 = Slide(dlg, false, 160);
    ASSERT_EQ(in160.size(), 8u);
    for (int step = 0; step < 8; ++step)
        EXPECT_EQ(in160[static_cast<std::size_t>(step)], right - 20 * (step + 1));
}

TEST_F(PortPanelTest, ButtonSlidesItOutOnItsTimerAndLoadSlidesItBack) {
    CLoaderDlg& dlg = OpenAt(100, 100);
    HWND panel = dlg.m_portDlg.m_hWnd;
    SendMessageW(Item(IDC_PORT_SETTINGS), BM_CLICK, 0, 0);
    EXPECT_TRUE(dlg.m_bPanelShown);
    ASSERT_TRUE(PumpUntil([&] { return RectOf(panel).left == RectOf(dlg.m_hWnd).right; }, 3000));
    EXPECT_TRUE(IsWindowVisible(panel));
    EXPECT_TRUE(dlg.m_portDlg.m_bDocked);
    PumpFor(100); // the timer has stopped: nothing moves any more
    EXPECT_EQ(RectOf(panel).left, RectOf(dlg.m_hWnd).right);

    SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0); // no file: the load stops early
    EXPECT_FALSE(dlg.m_bPanelShown);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(panel); }, 3000));
    EXPECT_EQ(Status(), L"LÜTFEN YAZILIM DOSYASI SEÇ!");
}

TEST_F(PortPanelTest, SnapsWithinTenPixelsOfTheRightEdge) {
    CLoaderDlg& dlg = OpenAt(100, 300);
    HWND panel = dlg.m_portDlg.m_hWnd;
    const CRect main = RectOf(dlg.m_hWnd);
    const int height = dlg.m_portDlg.m_rcStart.Height();
    struct Case {
        int x, y;
        bool docks;
        int left;
    };
    const Case cases[] = {
        {main.right + 10, main.top + 20, true, main.right},
        {main.right + 11, main.top + 20, false, main.right + 11},
        {main.right - 10, main.top + 20, true, main.right},
        {main.right - 11, main.top + 20, false, main.right - 11},
        {main.right, main.top - height - 1, false, main.right},   // wholly above
        {main.right + 5, main.top - height, true, main.right},    // bottom edge touches
        {main.right + 5, main.bottom, true, main.right},          // top edge touches
        {main.right + 5, main.bottom + 1, false, main.right + 5}, // below
    };
    for (const Case& c : cases) {
        SetWindowPos(panel, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_EQ(dlg.m_portDlg.m_bDocked, c.docks) << c.x - main.right << "," << c.y;
        EXPECT_EQ(RectOf(panel).left, c.left) << c.x - main.right << "," << c.y;
        EXPECT_EQ(RectOf(panel).top, c.y); // never moved up or down
    }
}

TEST_F(PortPanelTest, FollowsTheMainWindowOnlyWhileDocked) {
    CLoaderDlg& dlg = OpenAt(100, 100);
    HWND panel = dlg.m_portDlg.m_hWnd;
    Slide(dlg, true, dlg.m_rcPanel.right);
    ASSERT_TRUE(dlg.m_portDlg.m_bDocked);
    const CRect before = RectOf(panel);
    SetWindowPos(dlg.m_hWnd, nullptr, 100, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpFor(20);
    EXPECT_EQ(RectOf(panel).top, before.top + 30);
    EXPECT_EQ(RectOf(panel).left, RectOf(dlg.m_hWnd).right);
    SetWindowPos(dlg.m_hWnd, nullptr, 160, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpFor(20);
    EXPECT_EQ(RectOf(panel).left, RectOf(dlg.m_hWnd).right);
    EXPECT_EQ(RectOf(panel).top, before.top + 30);

    SetWindowPos(panel, nullptr, RectOf(dlg.m_hWnd).right + 50, before.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_FALSE(dlg.m_portDlg.m_bDocked);
    const CRect undocked = RectOf(panel);
    SetWindowPos(dlg.m_hWnd, nullptr, 100, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpFor(20);
    EXPECT_EQ(RectOf(panel).left, undocked.left);
    EXPECT_EQ(RectOf(panel).top, undocked.top);
}

// The program's own loop with the panel out and the keyboard on COM 1. The
// keys go into the thread's queue one at a time, each to the control that has
// the focus then, as the keyboard's do; after the last one the state is taken
// and the window closed.
class KeyedPanelDlg : public ModalLoaderDlg {
public:
    std::vector<WORD> m_keys;
    HWND m_focusAtEnd = nullptr;
    HWND m_speedList = nullptr;
    bool m_panelShownAtEnd = false;

protected:
    BOOL OnInitDialog() override {
        CLoaderDlg::OnInitDialog();
        s_pRunning = this;
        const CRect rc = RectOf(m_hWnd);
        ::SetWindowPos(m_portDlg.m_hWnd, nullptr, rc.right, rc.top + kPanelTopOffset, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        ::SetTimer(nullptr, 0, 60, &KeyedPanelDlg::NextKey);
        return TRUE;
    }

private:
    static void CALLBACK NextKey(HWND, UINT, UINT_PTR id, DWORD) {
        KeyedPanelDlg& dlg = *s_pRunning;
        if (!dlg.m_bFocused) { // once the main window is shown and active
            ::SetFocus(dlg.m_portDlg.GetDlgItem(IDC_COM1));
            dlg.m_bFocused = true;
            return;
        }
        if (dlg.m_nNextKey < dlg.m_keys.size()) {
            const WORD key = dlg.m_keys[dlg.m_nNextKey++];
            ::PostMessageW(::GetFocus(), WM_KEYDOWN, key, 1);
            ::PostMessageW(::GetFocus(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
            return;
        }
        ::KillTimer(nullptr, id);
        dlg.m_focusAtEnd = ::GetFocus();
        dlg.m_speedList = dlg.m_portDlg.GetDlgItem(IDC_SPEED);
        dlg.m_panelShownAtEnd = ::IsWindowVisible(dlg.m_portDlg.m_hWnd);
        ::PostMessageW(dlg.m_hWnd, WM_CLOSE, 0, 0);
    }
    static KeyedPanelDlg* s_pRunning;
    size_t m_nNextKey = 0;
    bool m_bFocused = false;
};
KeyedPanelDlg* KeyedPanelDlg::s_pRunning = nullptr;

TEST_F(PortPanelTest, TheKeyboardMovesThroughThePanelAndChangesItsSettings) {
    KeyedPanelDlg dlg; // PORT 5 and 115200 baud: the last speed
    TestApp().m_pMainWnd = &dlg;
    // The arrow takes COM 2 as a click would, Tab moves to the speed list,
    // whose arrow takes the speed above; Escape and Enter leave the panel be.
    dlg.m_keys = {VK_DOWN, VK_TAB, VK_UP, VK_ESCAPE, VK_RETURN};
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(StoredInt("PORT"), 1);
    EXPECT_EQ(dlg.m_portDlg.m_nPort, 1);
    EXPECT_EQ(StoredInt("SPEED"), 57600);
    EXPECT_EQ(dlg.m_focusAtEnd, dlg.m_speedList);
    EXPECT_TRUE(dlg.m_panelShownAtEnd);
}

} // namespace
