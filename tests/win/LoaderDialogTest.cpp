// The main dialog under Wine: the texts it shows, what its start makes of
// the command line, the timed status line, the keys, the About box.
#include "LoaderWindowFixture.h"
#include "ModalWatcher.h"
#include "NativeProcess.h"
#include "protocol/Texts.h"
#include "ui/CommandLine.h"
#include "version.h"

#include <vector>

namespace {

// The space at the end belongs to the text, since the tests compare whole strings.
const wchar_t kTitle[] = L"QPK Dosya Yükleme Loaderi ";

TEST_F(LoaderWindowTest, ShowsItsTextsInTurkish) {
    CLoaderDlg& dlg = Open();
    EXPECT_EQ(TextOf(dlg.m_hWnd), L"ZEPHIRONIX");
    const std::pair<int, const wchar_t*> items[] = {
        {IDC_BROWSE, L"BUL"},           {IDC_LOAD, L"Yükle"},
        {IDC_STOP_EXIT, L"Dur ve Çık"}, {IDC_PORT_SETTINGS, L"Com Ayarı"},
        {IDC_STATUS, kTitle},           {IDC_FILENAME, L""},
    };
    for (const auto& [id, text] : items)
        EXPECT_EQ(ItemText(dlg.m_hWnd, id), text) << "control " << id;
    for (const wchar_t* text : {L"Dosya Adı", L"Zephironix 7700 Serisi"})
        EXPECT_NE(ChildWithText(dlg.m_hWnd, text), nullptr) << "no control shows this text";

    HWND panel = dlg.m_portDlg.m_hWnd;
    for (const wchar_t* text : {L"COM 1", L"COM 2", L"Port", L"Hız", L" Port Ayarları"})
        EXPECT_NE(ChildWithText(panel, text), nullptr) << "panel lacks a text";
    HWND combo = GetDlgItem(panel, IDC_SPEED);
    const wchar_t* entries[] = {L"  19.2 K", L"  38.4 K", L"  57.6 K", L"115.2 K"};
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
        wchar_t entry[32] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
        EXPECT_EQ(std::wstring(entry), entries[i]);
    }
    EXPECT_EQ(dlg.m_strMessage, TextOf(TextId::Title));
    EXPECT_TRUE(dlg.m_bControlsEnabled);
    EXPECT_EQ(dlg.m_transfer.m_nWatchdog, 0);
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
    EXPECT_EQ(dlg.m_btnLoad.m_clrText, RGB(155, 0, 0));
    EXPECT_EQ(dlg.m_progress.m_clrStart, 0x00FF0000u);
    EXPECT_EQ(dlg.m_progress.m_clrEnd, 0x005E0000u);
    EXPECT_EQ(dlg.m_progress.m_clrText, 0x00FAE6E6u);
    EXPECT_EQ(dlg.m_progress.m_nUpper, 100);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dlg.m_hWnd, WM_GETICON, ICON_BIG, 0)),
              dlg.m_hIcon);
    EXPECT_NE(dlg.m_hIcon, nullptr);
}

TEST(CommandLine, TakesTheFirstArgumentOnly) {
    // Each pair is a whole command line and the argument expected from it. Only quotes hold a path
    // with spaces together: unquoted, C:\My Files\a.qpk ends at C:\My. Quotes around the program's
    // own path must not shift the search, and an empty quoted argument counts as none.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"loader.exe", L""},
        {L"loader.exe \"\"", L""},
        {L"loader.exe a.qpk b.qpk", L"a.qpk"},
        {L"loader.exe \"C:\\My Files\\a.qpk\" b", L"C:\\My Files\\a.qpk"},
        {L"loader.exe C:\\My Files\\a.qpk", L"C:\\My"},
        {L"\"C:\\Program Files\\loader.exe\" y\u00FCkle.qpk", L"y\u00FCkle.qpk"},
        // Letters outside the program's code page come through as they are.
        {L"loader.exe \"C:\\\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430\\\u0142\u00FC.qpk\"",
         L"C:\\\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430\\\u0142\u00FC.qpk"},
    };
    for (const auto& [line, first] : cases)
        EXPECT_EQ(FirstCommandLineArgument(line).Str(), first);
}

TEST_F(LoaderWindowTest, WithoutArgumentNothingIsChosenOrStarted) {
    CLoaderDlg& dlg = Open();
    EXPECT_FALSE(dlg.m_bAutoMode);
    EXPECT_FALSE(dlg.m_bFileReady);
    EXPECT_EQ(FileBox(), L"");
    EXPECT_EQ(Status(), kTitle);
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_LOAD)));
}

TEST_F(LoaderWindowTest, RelativeArgumentIsChosenByItsFullPath) {
    const wchar_t name[] = L"relative_image.qpk";
    // The name has no folder, so the file lands in the current directory, the same one
    // GetFullPathNameW resolves against below.
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "0123456789", 10, &written, nullptr);
    CloseHandle(file);
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(name, MAX_PATH, full, nullptr);

    CLoaderDlg& dlg = Open(name);
    EXPECT_TRUE(dlg.m_bAutoMode);
    EXPECT_EQ(dlg.m_strFileName.Str(), full);
    EXPECT_EQ(FileBox(), full);
    // The setting is read back as code page 1254 bytes, so it is widened before the comparison
    // with the full path.
    EXPECT_EQ(Wide(ReadPathSetting()), full);
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 10);
    EXPECT_TRUE(dlg.m_bFileReady);
    // The load starts at once; no port index 5 exists.
    EXPECT_EQ(Status(), L"Initializing Failed!");
    // Destroys the dialog before its file is deleted; left to TearDown, that would happen only
    // after the delete.
    m_dlg.reset();
    DeleteFileW(name);
}

TEST_F(LoaderWindowTest, MissingArgumentFileIsNotChosenAndTheLoadSaysSo) {
    CLoaderDlg& dlg = Open(L"C:\\nowhere\\image.qpk");
    EXPECT_TRUE(dlg.m_bAutoMode);
    EXPECT_FALSE(dlg.m_bFileReady);
    EXPECT_EQ(FileBox(), L"");
    // Still the value SetUp wrote: a file that is not there must not replace the remembered path.
    EXPECT_EQ(ReadPathSetting(), "C:\\*.QPK");
    EXPECT_EQ(Status(), L"LÜTFEN YAZILIM DOSYASI SEÇ!");
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
}

// Timer 3 ticks at the platform's minimum period, so duration 3 (61 ticks)
// keeps a text for well over half a second.
TEST_F(LoaderWindowTest, ShortStatusStaysOverHalfASecondThenClears) {
    CLoaderDlg& dlg = Open();
    // The message is held in code page 1254, where 0xFD is the dotless i that the window shows
    // below. The s that follows is no hex digit, so the escape ends after FD.
    dlg.m_strMessage = "k\xFDsa";
    const double shown = NowMs();
    dlg.ShowStatus(3);
    EXPECT_EQ(Status(), L"kısa");
    ASSERT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000));
    // A window timer's shortest period is 10 ms, so 61 ticks take about 610 ms; 550 leaves some
    // room for timer granularity.
    EXPECT_GT(NowMs() - shown, 550.0);
    EXPECT_EQ(dlg.m_strMessage, "k\xFDsa"); // showing keeps the message
}

TEST_F(LoaderWindowTest, LastingStatusStopsTheCountdown) {
    CLoaderDlg& dlg = Open();
    dlg.m_strMessage = "first";
    dlg.ShowStatus(3);
    // Lets the first countdown get under way, so that the lasting text has a running one to stop.
    PumpFor(100);
    dlg.m_strMessage = "second";
    dlg.ShowStatus(-1);
    // More than twice the roughly 610 ms of the first countdown: had it gone on, "second" would be
    // gone by now.
    PumpFor(1500);
    EXPECT_EQ(Status(), L"second");
}

TEST_F(LoaderWindowTest, SecondShortStatusStartsTheCountdownAgain) {
    CLoaderDlg& dlg = Open();
    dlg.m_strMessage = "again";
    dlg.ShowStatus(3);
    // At 400 ms about 210 ms of the first countdown remain. If the second call did not start it
    // afresh, the text would clear about 210 ms after the restart, well short of the 550 checked
    // below.
    PumpFor(400);
    const double restarted = NowMs();
    dlg.ShowStatus(3);
    ASSERT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000));
    EXPECT_GT(NowMs() - restarted, 550.0);
}

TEST_F(LoaderWindowTest, ToggleControlsSwitchesTheFourTogether) {
    CLoaderDlg& dlg = Open();
    const int four[] = {IDC_BROWSE, IDC_FILENAME, IDC_LOAD, IDC_PORT_SETTINGS};
    // The dialog opens with its controls enabled, so the first call disables them and the second
    // brings them back. Stop and Exit stays out of the switch, so it can be pressed while the
    // others are off.
    dlg.ToggleControls();
    for (int id : four)
        EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_STOP_EXIT)));
    dlg.ToggleControls();
    for (int id : four)
        EXPECT_TRUE(IsWindowEnabled(Item(id))) << id;
}

TEST_F(LoaderWindowTest, TypedFileNameIsReplacedAtTheNextStatus) {
    CLoaderDlg& dlg = Open();
    SetWindowTextW(Item(IDC_FILENAME), L"typed by hand");
    dlg.m_strMessage = "next";
    dlg.ShowStatus(-1);
    // No file has been chosen, so the name put back into the box is empty.
    EXPECT_EQ(FileBox(), L"");
}

// The dialog run as the program runs it: keys go through its own loop.
class KeyedLoaderDlg : public ModalLoaderDlg {
public:
    std::wstring m_statusAtEnd;

protected:
    BOOL OnInitDialog() override {
        const BOOL result = CLoaderDlg::OnInitDialog();
        HWND edit = GetDlgItem(IDC_FILENAME);
        // The messages are posted, not sent, so they wait in the queue until the loop of DoModal
        // takes them in this order: Escape, Enter, then the close that ends the dialog. Sent
        // directly, the keys would bypass the dialog's key handling and the test would prove
        // nothing.
        PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(edit, WM_KEYUP, VK_ESCAPE, 0);
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(edit, WM_KEYUP, VK_RETURN, 0);
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return result;
    }
    void OnCancel() override {
        // Read before the base class ends the dialog, while the status control still exists.
        m_statusAtEnd = ItemText(m_hWnd, IDC_STATUS);
        ModalLoaderDlg::OnCancel();
    }
};

TEST_F(LoaderWindowTest, EscapeDoesNothingAndEnterPressesLoad) {
    KeyedLoaderDlg dlg;
    // This test does without Open, so it registers the main window itself; TearDown clears the
    // pointer again.
    TestApp().m_pMainWnd = &dlg;
    // Escape would have ended the dialog with the title still shown; Enter
    // runs Load, which finds no file.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_statusAtEnd, L"LÜTFEN YAZILIM DOSYASI SEÇ!");
}

// CheckAndEscapeAboutBox leaves its findings here, because the test is held up inside the call
// that opened the box and can look only after it has closed.
std::wstring g_aboutTexts;
bool g_aboutOkOwnerDrawn = false;
bool g_aboutOkShaped = false;

void CheckAndEscapeAboutBox(HWND box) {
    g_aboutTexts = TextOf(box) + L"/" + ChildTexts(box);
    HWND ok = GetDlgItem(box, IDOK);
    // The button type is a number in the low style bits, not a flag of its own, so it is masked
    // out and compared whole.
    g_aboutOkOwnerDrawn = (GetWindowLongW(ok, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
    // GetWindowRgn copies into a region that must already exist. COMPLEXREGION means a shape other
    // than a plain rectangle; a button without a region gives an error value instead.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    g_aboutOkShaped = GetWindowRgn(ok, region) == COMPLEXREGION;
    DeleteObject(region);
    // Posted so that Escape passes through the box's own message loop, which turns it into a
    // close.
    PostMessageW(ok, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(ok, WM_KEYUP, VK_ESCAPE, 0);
}

TEST_F(LoaderWindowTest, AboutBoxOpensForItsSystemCommandsAndEscapeClosesIt) {
    CLoaderDlg& dlg = Open();
    // Windows uses the low four bits of a system command for itself, so the id plus 15 must open
    // the same box as the bare id.
    for (WPARAM command : {WPARAM{IDM_ABOUTBOX}, WPARAM{IDM_ABOUTBOX + 15}}) {
        g_aboutTexts.clear();
        // The watcher has to be in place first, because the SendMessageW below does not return
        // while the box is open.
        ModalWatcher watcher(dlg.m_hWnd, CheckAndEscapeAboutBox);
        SendMessageW(dlg.m_hWnd, WM_SYSCOMMAND, command, 0); // returns once the box is closed
        EXPECT_TRUE(watcher.Seen()) << command;
        // The caption stands before the slash, the texts of the box's children after it, parted by
        // bars.
        EXPECT_EQ(g_aboutTexts, L"ZEPHIRONIX/ZEPHIRONIX|TAMAM") << command;
        EXPECT_TRUE(g_aboutOkOwnerDrawn);
        EXPECT_TRUE(g_aboutOkShaped);
        EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd)); // enabled again after the box
    }
}

TEST_F(LoaderWindowTest, F1OpensTheAboutBox) {
    CLoaderDlg& dlg = Open();
    g_aboutTexts.clear();
    ModalWatcher watcher(dlg.m_hWnd, CheckAndEscapeAboutBox);
    // The key is handed straight to PreTranslateMessage, because PumpUntil only translates and
    // dispatches and would never call it.
    MSG key = {Item(IDC_FILENAME), WM_KEYDOWN, VK_F1, 0, 0, {0, 0}};
    EXPECT_TRUE(dlg.PreTranslateMessage(&key));
    EXPECT_TRUE(watcher.Seen());
    EXPECT_EQ(g_aboutTexts, L"ZEPHIRONIX/ZEPHIRONIX|TAMAM");
}

// The caption has no system-menu box, so the About entry is offered where
// the user right-clicks.
TEST_F(LoaderWindowTest, RightClickOffersTheAboutEntry) {
    CLoaderDlg& dlg = Open();
    g_aboutTexts.clear();
    std::wstring menuEntry;
    // Both watchers are set before the right-click: one handles the menu, the other the About box
    // that the chosen entry opens.
    ModalWatcher aboutWatcher(dlg.m_hWnd, CheckAndEscapeAboutBox);
    ModalWatcher menuWatcher(
        dlg.m_hWnd,
        [&](HWND menuWindow) {
            // Menu windows have the system class #32768, and MN_GETHMENU asks such a window for
            // its menu handle, through which the first entry is read by position.
            HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
            wchar_t entry[64] = {};
            GetMenuStringW(menu, 0, entry, 64, MF_BYPOSITION);
            menuEntry = entry;
            // A menu that has only just appeared may not take keys yet.
            for (int i = 0; i < 20 && IsWindowVisible(menuWindow); ++i) {
                // Down selects the first entry and Return chooses it.
                PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
                // Twenty rounds of 150 ms allow the menu about three seconds to react; the loop
                // ends sooner once the menu is no longer visible.
                Sleep(150);
            }
        },
        L"#32768");
    // A right-click activates the window before it asks for the menu.
    SetForegroundWindow(dlg.m_hWnd);
    // Lets the messages of the activation run before the menu is asked for.
    PumpFor(100);
    CRect rc;
    dlg.GetWindowRect(&rc);
    // WM_CONTEXTMENU carries screen coordinates, hence GetWindowRect; the point lies 40 pixels in
    // from the window's top left corner.
    SendMessageW(dlg.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg.m_hWnd),
                 MAKELPARAM(rc.left + 40, rc.top + 40));
    EXPECT_TRUE(PumpUntil([&] { return menuWatcher.Seen(); }, 5000));
    EXPECT_EQ(menuEntry, L"Ruvo 정보(&A)...");
    // The result needs no check: the texts were cleared at the start, so a box that never opened
    // fails the comparison below.
    PumpUntil([&] { return aboutWatcher.Seen(); }, 3000);
    EXPECT_EQ(g_aboutTexts, L"ZEPHIRONIX/ZEPHIRONIX|TAMAM");
}

} // namespace

namespace {

// A text of loader.exe's version resource, or "".
std::string VersionText(const std::vector<char>& info, const char* name) {
    char* text = nullptr;
    UINT length = 0;
    // Version strings are filed under language and code page in hex: 041F is Turkish and 04B0 is
    // 1200, Unicode. A resource built for another pair would give "" for each name.
    const std::string key = std::string("\\StringFileInfo\\041F04B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
        return "";
    // The length counts the closing null, so "loader.exe" comes with 11 and 10 characters are
    // kept. A length of 0 is caught before the subtraction could wrap around. The copy also frees
    // the result from the info buffer that text points into.
    return std::string(text, length ? length - 1 : 0);
}

TEST(LoaderVersion, TheProgramCarriesTheBuildsVersionAndItsName) {
    const std::string path = WindowsPathOf(LOADER_EXE);
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each of the two DWORDs packs two 16-bit parts, high word first: version 1.2.3 has 0x00010002
    // in MS and 3 in the high word of LS. The fourth part, the low word of LS, is not compared.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), LOADER_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), LOADER_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), LOADER_VERSION_PATCH);
    EXPECT_EQ(VersionText(info, "ProductVersion"), LOADER_VERSION_TEXT);
    EXPECT_EQ(VersionText(info, "FileVersion"), LOADER_VERSION_TEXT);
    EXPECT_EQ(VersionText(info, "ProductName"), "QPK Loader");
    EXPECT_EQ(VersionText(info, "OriginalFilename"), "loader.exe");
    EXPECT_NE(VersionText(info, "LegalCopyright").find("ZEPHIRONIX"), std::string::npos);
}

} // namespace
