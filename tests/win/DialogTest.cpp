// Dialogs of the class layer, from a real resource template under Wine:
// initialisation, data exchange in both directions, the modal loop, OK and
// Cancel, and PreTranslateMessage seeing keys before the dialog manager.
#include "framework/Dialog.h"
#include "framework/Controls.h"
#include "framework/MessageMap.h"
#include "framework/Text.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr UINT kTestDialog = 900;
// DDX_Radio is given only the group's first button, kCom1; m_nPort counts from there, so 0 means
// kCom1 and 1 means kCom2.
constexpr int kEdit = 901, kCom1 = 902, kCom2 = 903, kCombo = 904;

// Counts its PreSubclassWindow calls, which shows whether a repeated data exchange attaches the
// object a second time.
class CountingComboBox : public CComboBox {
public:
    int m_nPreSubclassCalls = 0;

protected:
    void PreSubclassWindow() override { ++m_nPreSubclassCalls; }
};

class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(kTestDialog) {}

    CString m_strName;
    int m_nPort = 0;
    CountingComboBox m_combo;
    bool m_bSwallowEscape = false;
    // One message to post, with lParam fixed at 0. The control is kept as an id because its window
    // does not exist yet when the test fills the list.
    struct Post {
        int control; // 0: the dialog itself
        UINT message;
        WPARAM wParam;
    };
    std::vector<Post> m_posts; // posted, in order, as the dialog starts
    int m_nInitCalls = 0;

protected:
    // The same list serves both directions: members fill the controls as the dialog starts, and
    // UpdateData(TRUE) or OK reads them back. DDX_Control therefore meets an m_combo that is
    // already attached and must leave it so.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kCombo, m_combo);
        DDX_Text(pDX, kEdit, m_strName);
        DDX_Radio(pDX, kCom1, m_nPort);
    }
    BOOL OnInitDialog() override {
        ++m_nInitCalls;
        CDialog::OnInitDialog();
        // Posted, not sent: the messages wait in the queue until the modal loop fetches them, so
        // they run in order and key messages pass PreTranslateMessage. A sent message would go
        // straight to the window procedure.
        for (const Post& post : m_posts)
            PostMessageW(post.control ? GetDlgItem(post.control) : m_hWnd, post.message,
                         post.wParam, 0);
        return TRUE;
    }
    // TRUE takes the key, so the dialog manager never turns Escape into IDCANCEL; FALSE lets the
    // message go on.
    BOOL PreTranslateMessage(MSG* pMsg) override {
        return m_bSwallowEscape && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE;
    }
};

std::wstring TextOf(HWND hWnd) {
    // Holds 63 characters and the terminator; longer text comes back cut. Zeroed, so a failed read
    // gives an empty string.
    wchar_t text[64] = {};
    GetWindowTextW(hWnd, text, 64);
    return text;
}

TEST(Dialog, ModelessCreateExchangesDataBothWays) {
    TestDialog dialog;
    // The literal is split because a hex escape takes every hex digit that follows: the "ebe" of
    // "ebeke" would join \xDE as one number.
    dialog.m_strName = "\xDE"
                       "ebeke \xFD\xF0\xFE"; // "Şebeke ığş" in code page 1254
    dialog.m_nPort = 1;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    EXPECT_EQ(dialog.m_nInitCalls, 1);
    EXPECT_EQ(TextOf(dialog.GetDlgItem(kEdit)), L"\u015Eebeke \u0131\u011F\u015F");
    EXPECT_EQ(SendMessageW(dialog.GetDlgItem(kCom1), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(dialog.GetDlgItem(kCom2), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(dialog.m_combo.m_hWnd, dialog.GetDlgItem(kCombo));
    EXPECT_EQ(dialog.m_combo.m_nPreSubclassCalls, 1);

    SetWindowTextW(dialog.GetDlgItem(kEdit), L"\u0130zmir");
    // Acts like a mouse click: the check moves from kCom2 to kCom1, so the index read back goes
    // from 1 to 0.
    SendMessageW(dialog.GetDlgItem(kCom1), BM_CLICK, 0, 0);
    dialog.UpdateData(TRUE);
    EXPECT_EQ(dialog.m_strName.Str(), "\xDDzmir");
    EXPECT_EQ(dialog.m_nPort, 0);
    EXPECT_EQ(dialog.m_combo.m_nPreSubclassCalls, 1); // attached once only
}

TEST(Dialog, RadioIndexOutsideTheGroupChecksNoneAndReadsBackMinusOne) {
    TestDialog dialog;
    dialog.m_nPort = 5;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    EXPECT_EQ(SendMessageW(dialog.GetDlgItem(kCom1), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(dialog.GetDlgItem(kCom2), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The start leaves 5 in the member; only this read replaces it, with -1 because no button is
    // checked.
    dialog.UpdateData(TRUE);
    EXPECT_EQ(dialog.m_nPort, -1);
}

TEST(Dialog, ComboBoxTakesTurkishEntries) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    EXPECT_EQ(dialog.m_combo.AddString("115.2 K"), 0);
    EXPECT_EQ(dialog.m_combo.AddString("H\xFDzl\xFD"), 1);
    EXPECT_EQ(dialog.m_combo.SetCurSel(1), 1);
    EXPECT_EQ(dialog.m_combo.GetCurSel(), 1);
    wchar_t entry[32] = {};
    // Read with the wide message, past the class's own conversion, to see what the control really
    // holds: byte 0xFD must have become U+0131.
    SendMessageW(dialog.m_combo.m_hWnd, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(entry));
    EXPECT_EQ(std::wstring(entry), L"H\u0131zl\u0131");
}

// Messages posted as the modal dialog starts: Escape to the edit field,
// then OK, or either alone.
struct ModalCase {
    const char* name;
    bool escape;
    bool ok;
    bool swallowEscape;
    INT_PTR result;
};
void PrintTo(const ModalCase& c, std::ostream* os) {
    *os << c.name;
}

class ModalTest : public ::testing::TestWithParam<ModalCase> {};

// Escape is queued ahead of OK, so with both posted the result tells who got the key: IDCANCEL if
// the dialog manager did, IDOK if PreTranslateMessage took it. Every case also posts OK, since a
// swallowed Escape alone would leave DoModal waiting for ever.
TEST_P(ModalTest, EndsAsItsKeysAndButtonsSay) {
    const ModalCase& c = GetParam();
    TestDialog dialog;
    dialog.m_bSwallowEscape = c.swallowEscape;
    if (c.escape)
        dialog.m_posts.push_back({kEdit, WM_KEYDOWN, VK_ESCAPE});
    if (c.ok)
        dialog.m_posts.push_back({0, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)});
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(dialog.m_hWnd, nullptr); // the window is gone after the modal run
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, ModalTest,
    ::testing::Values(ModalCase{"ok_ends_with_idok", false, true, false, IDOK},
                      ModalCase{"escape_cancels", true, true, false, IDCANCEL},
                      ModalCase{"swallowed_escape_does_nothing", true, true, true, IDOK}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

TEST(Dialog, OkReadsTheControlsBack) {
    TestDialog dialog;
    dialog.m_nPort = 0;
    // The click is queued before OK, and the test never calls UpdateData itself, so the change
    // from 0 to 1 shows that OK does the reading.
    dialog.m_posts.push_back({kCom2, BM_CLICK, 0});
    dialog.m_posts.push_back({0, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)});
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_nPort, 1);
}

// A dialog whose message map takes a button, a list selection and a timer.
class MappedDialog : public TestDialog {
public:
    std::vector<std::string> m_calls;

protected:
    void OnCom2Clicked() { m_calls.push_back("com2"); }
    void OnSpeedChanged() { m_calls.push_back("speed"); }
    // Ends the dialog, so the timer message has to be the last one posted; the test gets IDOK from
    // here and not from an OK button.
    void OnTimer(UINT_PTR nIDEvent) {
        m_calls.push_back("timer " + std::to_string(nIDEvent));
        EndDialog(IDOK);
    }
    DECLARE_MESSAGE_MAP()
};

// ON_WM_TIMER names no handler, so the method must be called OnTimer.
BEGIN_MESSAGE_MAP(MappedDialog, TestDialog)
ON_BN_CLICKED(kCom2, OnCom2Clicked)
ON_CBN_SELCHANGE(kCombo, OnSpeedChanged)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(MessageMap, RoutesCommandsAndTimersToTheirHandlers) {
    MappedDialog dialog;
    dialog.m_posts.push_back({kCom2, BM_CLICK, 0});
    dialog.m_posts.push_back({0, WM_COMMAND, MAKEWPARAM(kCom1, BN_CLICKED)}); // not in the map
    // Only the notification is posted; the list's selection does not change. The timer message
    // below is likewise posted without a running timer, its id 7 in wParam.
    dialog.m_posts.push_back({0, WM_COMMAND, MAKEWPARAM(kCombo, CBN_SELCHANGE)});
    dialog.m_posts.push_back({0, WM_TIMER, 7});
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_calls, (std::vector<std::string>{"com2", "speed", "timer 7"}));
}

TEST(Window, TextsGoBothWaysInCodePage1254) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    dialog.SetWindowText("QPK Dosya Y\xFC"
                         "kleme Loaderi ");
    EXPECT_EQ(TextOf(dialog.m_hWnd), L"QPK Dosya Y\u00FCkleme Loaderi ");
    SetWindowTextW(dialog.m_hWnd, L"\u0130\u015F\u011F\u00E7");
    EXPECT_EQ(dialog.GetWindowText().Str(), "\xDD\xFE\xF0\xE7");
}

} // namespace
