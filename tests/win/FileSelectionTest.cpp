// Choosing the firmware file: drops with their type test, a dropped file
// that cannot be opened, a drop while a transfer runs, and Browse.
#include "LinePeerProcess.h"
#include "LoaderWindowFixture.h"
#include "ModalWatcher.h"

#include <shlobj.h>
#include <vector>

namespace {

// What the shell hands over for a drop of these files, sent as it sends it.
void DropFiles(HWND hWnd, const std::vector<std::string>& paths) {
    std::wstring list;
    for (const std::string& path : paths)
        list += Wide(path) + L'\0';
    list += L'\0';
    const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
           list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    SendMessageW(hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

const wchar_t kNotQpk[] = L"Error : Not QPK file.";

TEST_F(LoaderWindowTest, DropChoosesOnlyNamesWhoseFirstDotIsFollowedByQpk) {
    struct Case {
        std::vector<std::string> names;
        bool chosen;
    };
    const Case cases[] = {
        {{"image.QPK"}, true},
        {{"image.qpk"}, true},
        {{"image.QpK"}, true},
        {{"image.qpkx"}, true},
        {{"image.old.qpk"}, false},
        {{"fw.old\\image.qpk"}, true},
        {{".qpk"}, true},
        {{"image"}, false},
        {{"image.qp"}, false},
        {{"g\xFC"
          "ncel.qpk"},
         true},                              // "güncel": a Turkish name arrives whole
        {{"image.bin", "image.qpk"}, false}, // only the first counts
        {{"second.qpk", "image.bin"}, true},
    };
    for (const Case& c : cases) {
        WritePathSetting("C:\\*.QPK");
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(m_folder.Write(name, 1234));
        CLoaderDlg& dlg = Open();
        DropFiles(dlg.m_hWnd, paths);
        if (c.chosen) {
            EXPECT_TRUE(dlg.m_bFileReady) << c.names[0];
            EXPECT_EQ(dlg.m_strFilePath.Str(), paths[0]);
            EXPECT_EQ(dlg.m_nFileSize, 1234) << c.names[0];
            EXPECT_EQ(FileBox(), Wide(paths[0]));
            EXPECT_EQ(ReadPathSetting(), paths[0]);
            EXPECT_EQ(Status(), L"QPK Dosya Yükleme Loaderi ");
        } else {
            EXPECT_FALSE(dlg.m_bFileReady) << c.names[0];
            EXPECT_EQ(dlg.m_strFilePath.Str(), "");
            EXPECT_EQ(FileBox(), L"");
            EXPECT_EQ(ReadPathSetting(), "C:\\*.QPK");
            EXPECT_EQ(Status(), kNotQpk) << c.names[0];
        }
    }
}

TEST_F(LoaderWindowTest, RefusedDropKeepsTheEarlierChoice) {
    const std::string chosen = m_folder.Write("first.qpk", 10);
    CLoaderDlg& dlg = Open();
    DropFiles(dlg.m_hWnd, {chosen});
    DropFiles(dlg.m_hWnd, {m_folder.Write("notes.txt", 20)});
    EXPECT_EQ(Status(), kNotQpk);
    EXPECT_EQ(dlg.m_strFilePath.Str(), chosen);
    EXPECT_EQ(dlg.m_nFileSize, 10);
    EXPECT_EQ(FileBox(), Wide(chosen));
    // The refusal is shown for the short while only.
    EXPECT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000));
}

std::wstring g_boxTexts;

TEST_F(LoaderWindowTest, DroppedFileThatDoesNotOpenIsReportedAndChosenAllTheSame) {
    CLoaderDlg& dlg = Open();
    const std::string missing = m_folder.PathOf("gone.qpk");
    g_boxTexts.clear();
    ModalWatcher watcher(dlg.m_hWnd, [](HWND box) {
        g_boxTexts = TextOf(box) + L"/" + ChildTexts(box);
        PressButton(box, IDOK);
    });
    DropFiles(dlg.m_hWnd, {missing});
    EXPECT_TRUE(watcher.Seen());
    EXPECT_NE(g_boxTexts.find(L"loader tests/"), std::wstring::npos)
        << "caption: the program's name";
    EXPECT_NE(g_boxTexts.find(L"Error111"), std::wstring::npos);
    EXPECT_TRUE(dlg.m_bFileReady);
    EXPECT_EQ(dlg.m_strFilePath.Str(), missing);
    EXPECT_EQ(FileBox(), Wide(missing));
    EXPECT_EQ(ReadPathSetting(), missing);
}

// A transfer works with the file and size chosen when it started; a file
// dropped meanwhile waits in the file name box for the next Load.
TEST_F(LoaderWindowTest, DropDuringATransferIsKeptForTheNextLoad) {
    const std::string first = m_folder.Write("first.qpk", 3000);
    const std::string second = m_folder.Write("second.qpk", 5000);
    WritePortSetting(0);
    LinePeerProcess peer; // the receiver stays switched off
    ASSERT_TRUE(peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = Open(); // the speed list is at 115200
    DropFiles(dlg.m_hWnd, {first});
    SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0);
    ASSERT_TRUE(dlg.m_bTransferActive);
    EXPECT_EQ(Status(), L"Cihaz Bekleniyor.Cihazı Tekrar Açın! .");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_LOAD)));

    DropFiles(dlg.m_hWnd, {second});
    EXPECT_EQ(dlg.m_strFilePath.Str(), first);
    EXPECT_EQ(dlg.m_nFileSize, 3000);
    EXPECT_EQ(FileBox(), Wide(second));
    EXPECT_EQ(ReadPathSetting(), second);

    dlg.StopLoad();
    EXPECT_FALSE(dlg.m_bLoading);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_LOAD)));
    SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0);
    EXPECT_TRUE(dlg.m_bTransferActive);
    EXPECT_EQ(dlg.m_strFilePath.Str(), second);
    EXPECT_EQ(dlg.m_nFileSize, 5000);
    dlg.StopLoad();
}

std::wstring g_browseFolder;
std::wstring g_browseName;
std::wstring g_browseFilters;

// The file dialog splits its starting text into the folder it shows and the
// name field (the combo box of the Explorer-style dialog, or the edit box of
// the older one).
void ReadStartAndCancel(HWND box) {
    wchar_t folder[MAX_PATH] = {};
    SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    g_browseFolder = folder;
    for (int id : {0x47C, 0x480}) {
        if (HWND field = GetDlgItem(box, id)) {
            g_browseName = TextOf(field);
            break;
        }
    }
    g_browseFilters.clear();
    HWND types = GetDlgItem(box, 0x470); // the list of file types
    for (int i = 0; i < SendMessageW(types, CB_GETCOUNT, 0, 0); ++i) {
        wchar_t label[64] = {};
        SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(label));
        g_browseFilters += label + std::wstring(L"|");
    }
    PressButton(box, IDCANCEL);
}

TEST_F(LoaderWindowTest, BrowseStartsFromTheStoredPathAndCancelResetsTheBox) {
    const std::string chosen = m_folder.Write("chosen.qpk", 10);
    struct Case {
        std::string stored, folder, name;
    };
    const Case cases[] = {
        {"", "C:\\", "*.QPK"}, // nothing stored: the default
        {chosen, m_folder.PathOf(""), "chosen.qpk"},
        // 99 characters at most
        {"C:\\" + std::string(120, 'a') + ".qpk", "C:\\", std::string(96, 'a')},
    };
    for (const Case& c : cases) {
        const std::string& path = c.stored;
        CLoaderDlg& dlg = Open();
        DropFiles(dlg.m_hWnd, {chosen});
        if (path.empty()) // the drop stored one: take it away again
            WritePrivateProfileStringA("SERIALPORT", "PATH", nullptr, "C:\\Temp\\SerialPort.ini");
        else
            WritePathSetting(path.c_str());
        SetWindowTextW(Item(IDC_FILENAME), L"typed");
        g_browseFolder.clear();
        g_browseName.clear();
        ModalWatcher watcher(dlg.m_hWnd, ReadStartAndCancel);
        SendMessageW(Item(IDC_BROWSE), BM_CLICK, 0, 0);
        EXPECT_TRUE(watcher.Seen());
        EXPECT_EQ(g_browseName, Wide(c.name));
        EXPECT_EQ(g_browseFilters, L"QPK화일   *.QPK|모든 화일   *.*|");
        std::string folder = c.folder;
        if (folder.size() > 3 && folder.back() == '\\')
            folder.pop_back();
        EXPECT_EQ(g_browseFolder, Wide(folder));
        EXPECT_EQ(FileBox(), Wide(chosen)); // back to the chosen file
        EXPECT_EQ(dlg.m_strFilePath.Str(), chosen);
    }
}

} // namespace
