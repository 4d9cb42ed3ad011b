// Choosing the firmware file: drops with their type test, a dropped file
// that cannot be opened, a drop while a transfer runs, and Browse.
#include "LinePeerProcess.h"
#include "LoaderWindowFixture.h"
#include "ModalWatcher.h"

#include <shlobj.h>
#include <vector>

namespace {

// What the shell hands over for a drop of these files, sent as it sends it.
void DropFiles(HWND hWnd, const std::vector<std::wstring>& paths) {
    std::wstring list;
    for (const std::wstring& path : paths)
        list += path + L'\0';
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
    enum Stored { Whole, FolderOnly };
    struct Case {
        std::vector<std::wstring> names;
        bool chosen;
        Stored stored;
    };
    const Case cases[] = {
        {{L"image.QPK"}, true, Whole},
        {{L"image.qpk"}, true, Whole},
        {{L"image.QpK"}, true, Whole},
        {{L"image.qpkx"}, true, Whole},
        {{L"image.old.qpk"}, false, Whole},
        {{L"fw.old\\image.qpk"}, true, Whole},
        {{L".qpk"}, true, Whole},
        {{L"image"}, false, Whole},
        {{L"image.qp"}, false, Whole},
        {{L"image.\uFF31PK"}, false, Whole}, // a full-width Q is not a Q
        {{L"g\u00FCncel.qpk"}, true, Whole}, // "güncel": a Turkish name arrives whole
        // Cyrillic, Polish and Chinese: chosen as they are; the settings file
        // cannot carry them and keeps the folder.
        {{L"\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430.qpk"}, true, FolderOnly},
        {{L"\u0142\u00F3d\u017A.QPK"}, true, FolderOnly},
        {{L"\u56FA\u4EF6\\\u56FA\u4EF6.qpk"}, true, FolderOnly},
        {{L"\u0444\u0430\u0439\u043B.txt"}, false, Whole},
        {{L"image.bin", L"image.qpk"}, false, Whole}, // only the first counts
        {{L"second.qpk", L"image.bin"}, true, Whole},
    };
    for (const Case& c : cases) {
        WritePathSetting("C:\\*.QPK");
        std::vector<std::wstring> paths;
        for (const std::wstring& name : c.names)
            paths.push_back(m_folder.Write(name, 1234));
        CLoaderDlg& dlg = Open();
        DropFiles(dlg.m_hWnd, paths);
        if (c.chosen) {
            EXPECT_TRUE(dlg.m_bFileReady) << Narrow(c.names[0].c_str());
            EXPECT_EQ(dlg.m_strFilePath.Str(), paths[0]);
            EXPECT_EQ(dlg.m_transfer.m_nFileSize, 1234) << Narrow(c.names[0].c_str());
            EXPECT_EQ(FileBox(), paths[0]);
            EXPECT_EQ(Wide(ReadPathSetting()),
                      c.stored == Whole ? paths[0] : m_folder.PathOf(L"*.QPK"));
            EXPECT_EQ(Status(), L"QPK Dosya Yükleme Loaderi ");
        } else {
            EXPECT_FALSE(dlg.m_bFileReady) << Narrow(c.names[0].c_str());
            EXPECT_EQ(dlg.m_strFilePath.Str(), L"");
            EXPECT_EQ(FileBox(), L"");
            EXPECT_EQ(ReadPathSetting(), "C:\\*.QPK");
            EXPECT_EQ(Status(), kNotQpk) << Narrow(c.names[0].c_str());
        }
    }
}

TEST_F(LoaderWindowTest, RefusedDropKeepsTheEarlierChoice) {
    const std::wstring chosen = m_folder.Write(L"first.qpk", 10);
    CLoaderDlg& dlg = Open();
    DropFiles(dlg.m_hWnd, {chosen});
    DropFiles(dlg.m_hWnd, {m_folder.Write(L"notes.txt", 20)});
    EXPECT_EQ(Status(), kNotQpk);
    EXPECT_EQ(dlg.m_strFilePath.Str(), chosen);
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 10);
    EXPECT_EQ(FileBox(), chosen);
    // The refusal is shown for the short while only.
    EXPECT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000));
}

std::wstring g_boxTexts;

TEST_F(LoaderWindowTest, DroppedFileThatDoesNotOpenIsReportedAndChosenAllTheSame) {
    CLoaderDlg& dlg = Open();
    const std::wstring missing = m_folder.PathOf(L"gone.qpk");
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
    EXPECT_EQ(FileBox(), missing);
    EXPECT_EQ(Wide(ReadPathSetting()), missing);
}

// A transfer works with the file and size chosen when it started, under its
// name: a drop meanwhile changes nothing, and the file served cannot be
// rewritten underneath it.
TEST_F(LoaderWindowTest, DropDuringATransferChangesNothing) {
    const std::wstring first = m_folder.Write(L"first.qpk", 3000);
    const std::wstring second = m_folder.Write(L"second.qpk", 5000);
    WritePortSetting(0);
    LinePeerProcess peer; // the receiver stays switched off
    ASSERT_TRUE(peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = Open(); // the speed list is at 115200
    DropFiles(dlg.m_hWnd, {first});
    SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0);
    ASSERT_TRUE(dlg.m_transfer.m_bLoading);
    EXPECT_EQ(Status(), L"Cihaz Bekleniyor.Cihazı Tekrar Açın! .");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_LOAD)));

    DropFiles(dlg.m_hWnd, {second});
    EXPECT_EQ(dlg.m_strFilePath.Str(), first);
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 3000);
    EXPECT_EQ(FileBox(), first);
    EXPECT_EQ(Wide(ReadPathSetting()), first);
    EXPECT_EQ(Status(), L"Cihaz Bekleniyor.Cihazı Tekrar Açın! .");

    // Once the transfer thread has it open, others may read it but not write.
    DWORD error = 0;
    PumpUntil(
        [&] {
            HANDLE writer =
                CreateFileW(first.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
            error = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (writer != INVALID_HANDLE_VALUE)
                CloseHandle(writer);
            return error != 0;
        },
        5000);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = CreateFileW(first.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);

    dlg.StopLoad();
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_LOAD)));
    SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0);
    EXPECT_TRUE(dlg.m_transfer.m_bLoading);
    EXPECT_EQ(dlg.m_strFilePath.Str(), first);
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 3000);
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
        SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(label));
        g_browseFilters += label + std::wstring(L"|");
    }
    PressButton(box, IDCANCEL);
}

TEST_F(LoaderWindowTest, BrowseStartsFromTheStoredPathAndCancelResetsTheBox) {
    const std::string chosen = Narrow(m_folder.Write(L"chosen.qpk", 10).c_str());
    struct Case {
        std::string stored, folder, name;
    };
    const Case cases[] = {
        {"", "C:\\", "*.QPK"}, // nothing stored: the default
        {chosen, Narrow(m_folder.PathOf(L"").c_str()), "chosen.qpk"},
        // 99 characters at most
        {"C:\\" + std::string(120, 'a') + ".qpk", "C:\\", std::string(96, 'a')},
        // what a name the file cannot carry leaves there
        {Narrow(m_folder.PathOf(L"*.QPK").c_str()), Narrow(m_folder.PathOf(L"").c_str()), "*.QPK"},
    };
    for (const Case& c : cases) {
        const std::string& path = c.stored;
        CLoaderDlg& dlg = Open();
        DropFiles(dlg.m_hWnd, {Wide(chosen)});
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
        EXPECT_EQ(dlg.m_strFilePath.Str(), Wide(chosen));
    }
}

} // namespace
