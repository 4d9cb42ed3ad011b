// The station window's own logic: its section of the settings file, one
// port for one tile and by one name, the file chosen only while every tile
// is stopped, the line above the tiles that names the file, the results log
// that must open before a tile starts, and the end of the session.
#include "base/win32/WinText.h"
#include "framework/Text.h"
#include "protocol/Texts.h"
#include "settings/SettingsFile.h"
#include "station/ImageSnapshot.h"
#include "station/StationTexts.h"
#include "stationwin/FileHeader.h"
#include "stationwin/ResultsLog.h"
#include "stationwin/StationCommandLine.h"
#include "stationwin/StationDlg.h"
#include "stationwin/StationIds.h"
#include "stationwin/StationSettings.h"
#include "stationwin/TilePorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

namespace {

std::string TempPath(const char* name) {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

// The station's section goes and comes back whole, beside the loader's keys,
// which it leaves as they were.
TEST(StationSettings, RoundTripLeavesTheLoadersKeys) {
    const std::string path = TempPath("station-settings-test.ini");
    const struct {
        std::vector<std::string> ports;
        int baud;
    } cases[] = {
        {{"COM1"}, 19200},
        {{"COM3", "COM12", "COM10", "COM15"}, 115200},
        {{}, 57600},
        {{"COM2", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11", "COM12",
          "COM13", "COM14", "COM15", "COM16", "COM17", "COM18"},
         38400},
    };
    for (const auto& c : cases) {
        ::DeleteFileA(path.c_str());
        ::WritePrivateProfileStringA("SERIALPORT", "PORT", "1", path.c_str());
        ::WritePrivateProfileStringA("SERIALPORT", "SPEED", "19200", path.c_str());
        ::WritePrivateProfileStringA("SERIALPORT", "PATH", "C:\\a.QPK", path.c_str());
        WriteStationSettings(path.c_str(), {c.ports, c.baud});
        const StationSettings read = ReadStationSettings(path.c_str());
        EXPECT_EQ(read.ports, c.ports);
        EXPECT_EQ(read.baud, c.baud);
        char value[64] = {};
        ::GetPrivateProfileStringA("SERIALPORT", "PORT", "", value, sizeof value, path.c_str());
        EXPECT_STREQ(value, "1");
        ::GetPrivateProfileStringA("SERIALPORT", "SPEED", "", value, sizeof value, path.c_str());
        EXPECT_STREQ(value, "19200");
        ::GetPrivateProfileStringA("SERIALPORT", "PATH", "", value, sizeof value, path.c_str());
        EXPECT_STREQ(value, "C:\\a.QPK");
    }
    ::DeleteFileA(path.c_str());
    // Nothing stored: no ports, no speed.
    const StationSettings none = ReadStationSettings(path.c_str());
    EXPECT_TRUE(none.ports.empty());
    EXPECT_EQ(none.baud, 0);
}

// A port has one name in the file, and only a port is read: a second name
// of one (which Windows opens as that port) or any other device or file
// would be a second tile on a line, or a tile on no line at all.
TEST(StationSettings, OnlyPortsAreReadEachByItsOneName) {
    const std::string path = TempPath("station-ports-test.ini");
    const struct {
        const char* stored;
        std::vector<std::string> ports;
    } cases[] = {
        {R"(COM3,COM3 , COM3,COM3:,COM3.txt,\\.\COM3.,com3,\\.\COM3,\\?\com3)", {"COM3"}},
        {R"(NUL,CON,\\.\NUL,C:\Temp\x.txt,\\.\CNCA0,LPT1,COM0,COM03,COM256,COM12)", {"COM12"}},
        {"com12,COM2,COM255", {"COM12", "COM2", "COM255"}},
    };
    for (const auto& c : cases) {
        ::WritePrivateProfileStringA(kStationSection, "PORTS", c.stored, path.c_str());
        EXPECT_EQ(ReadStationSettings(path.c_str()).ports, c.ports) << c.stored;
    }
    ::DeleteFileA(path.c_str());
}

// The same rule on the command line, where a name that is no tile's port is
// a wrong command line.
TEST(StationCommandLine, EveryDeviceIsAPortByItsOneName) {
    const struct {
        const wchar_t* devices;
        std::vector<std::string> ports; // none: refused
        const char* errorHas;
    } cases[] = {
        {LR"(com12,\\.\COM13,\\?\com14)", {"COM12", "COM13", "COM14"}, ""},
        {LR"(COM12,\\.\COM12.)", {}, R"("\\.\COM12." is not a COM port (COM1 to COM255))"},
        {LR"(\\.\NUL)", {}, "is not a COM port"},
        {LR"(\\.\CNCA0)", {}, "is not a COM port"},
        {L"COM256", {}, "is not a COM port"},
        {LR"(C:\Temp\x.txt)", {}, "is not a COM port"},
        {LR"(COM12,\\?\com12)", {}, "are the same port"},
    };
    for (const auto& c : cases) {
        StationCommandLine line;
        std::string error;
        const bool taken =
            ParseStationCommandLine({L"--device", c.devices, L"fw.qpk"}, line, error);
        EXPECT_EQ(taken, !c.ports.empty()) << error;
        if (taken)
            EXPECT_EQ(line.devices, c.ports);
        else
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

TEST(StationSettings, PortListsSplitAndJoin) {
    EXPECT_EQ(SplitPorts("COM3,,COM12,"), (std::vector<std::string>{"COM3", "COM12"}));
    EXPECT_EQ(SplitPorts(""), std::vector<std::string>{});
    EXPECT_EQ(JoinPorts({"COM3", "", "COM12"}), "COM3,COM12");
}

// One port serves one tile, whatever way its name is written.
TEST(TilePorts, APortInAnotherTileIsRefused) {
    const std::vector<std::string> tiles = {"COM12", "COM13", ""};
    const struct {
        std::size_t tile;
        const char* port;
        bool free;
    } cases[] = {
        {1, "COM12", false}, {2, "com12", false}, {2, "\\\\.\\COM13", false},
        {0, "COM12", true},                                       // its own
        {2, "COM14", true},  {0, "COM13", false}, {2, "", false}, // no port is no choice
        {3, "COM1", true},                                        // a tile to come
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortFreeForTile(tiles, c.tile, c.port), c.free) << c.tile << " " << c.port;
    EXPECT_EQ(FirstFreePort({"COM12", "COM13", "COM14"}, tiles), "COM14");
    EXPECT_EQ(FirstFreePort({"COM12", "COM13"}, tiles), "");
}

TEST(TilePorts, SortedByNumberEachOnce) {
    std::vector<std::string> ports = {"COM12", "\\\\.\\CNCA0", "COM2", "COM10", "COM1", "COM2"};
    SortComPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM2", "COM10", "COM12", "\\\\.\\CNCA0"}));
    // The test bed's prefix lists COM1, COM2 and COM12 to COM15.
    const std::vector<std::string> system = SystemComPorts();
    for (const char* port : {"COM1", "COM2", "COM12", "COM13", "COM14", "COM15"})
        EXPECT_NE(std::find(system.begin(), system.end(), port), system.end()) << port;
    EXPECT_TRUE(std::is_sorted(system.begin(), system.end(),
                               [](const std::string& a, const std::string& b) {
                                   return std::stoi(a.substr(3)) < std::stoi(b.substr(3));
                               }));
}

// The name without its folder, the size, and the first 8 hex digits of the
// SHA-256; a name in any language comes through whole.
TEST(FileHeader, NameSizeAndHash) {
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(FileHeaderLine(L"C:\\fw\\G\u00FCncel \u56FA\u4EF6.QPK", 65536, sha),
              L"G\u00FCncel \u56FA\u4EF6.QPK   65536 bayt   SHA-256 ba7816bf");
    EXPECT_EQ(FileHeaderLine(L"a.qpk", 0, sha), L"a.qpk   0 bayt   SHA-256 ba7816bf");
    // Of a file past what a request can reach, the hash is of the part served.
    EXPECT_EQ(FileHeaderLine(L"a.qpk", kReachableBytes, sha),
              L"a.qpk   16777470 bayt   SHA-256 ba7816bf");
    EXPECT_EQ(FileHeaderLine(L"a.qpk", kReachableBytes + 1, sha),
              L"a.qpk   16777471 bayt   ilk 16 MiB + 254 bayt SHA-256 ba7816bf");
}

// A log that cannot be written says so; one that can takes a record a line.
TEST(ResultsLog, SaysWhetherItCanBeWritten) {
    {
        CResultsLog unwritable("C:\\no such folder\\here\\results.jsonl", nullptr, 0);
        EXPECT_FALSE(unwritable.Writable());
        unwritable.Write(UnitRecord()); // nothing to write to: no harm
    }
    const std::string path = TempPath("station-results-test.jsonl");
    ::DeleteFileA(path.c_str());
    {
        CResultsLog log(path, nullptr, 0);
        EXPECT_TRUE(log.Writable());
        UnitRecord record;
        record.device = "COM12";
        record.unit = 1;
        record.outcome = LoadOutcome::Completed;
        log.Write(record);
    }
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line + "\n", UnitRecordLine([] {
                  UnitRecord record;
                  record.device = "COM12";
                  record.unit = 1;
                  record.outcome = LoadOutcome::Completed;
                  return record;
              }()));
    EXPECT_FALSE(std::getline(in, line));
    in.close();
    ::DeleteFileA(path.c_str());
}

// The window's tiles as a fresh bed has them: no section of the station's.
void ForgetStationSettings() {
    ::WritePrivateProfileStringA(kStationSection, nullptr, nullptr, kSettingsFilePath);
}

// The window in-process opens the results log in the bed's C:\Temp; it goes
// again, so that the folder holds only what the settings file's tests expect.
// The settings file is put back as it was.
class StationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(kSettingsFilePath, std::ios::binary);
        m_bHadSettings = in.is_open();
        m_settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        in.close();
        ForgetStationSettings();
    }
    void TearDown() override {
        ::DeleteFileA(kDefaultResultsLog);
        if (m_bHadSettings)
            std::ofstream(kSettingsFilePath, std::ios::binary) << m_settings;
        else
            ::DeleteFileA(kSettingsFilePath);
    }

private:
    bool m_bHadSettings = false;
    std::string m_settings;
};

std::wstring TextOfControl(HWND dialog, int id) {
    return WindowTextOf(::GetDlgItem(dialog, id));
}

// The window's messages until done() holds, for at most timeoutMs: a line
// stopped while it waits for its receiver is done once its transfer thread
// has ended, which it tells the window by a posted wake.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (::GetTickCount() - start >= timeoutMs)
            return done();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// The window in-process, no tile started: the file is chosen while every
// tile is stopped, refused while one runs (its port absent, it waits for it),
// and the header names what was chosen.
TEST_F(StationWindow, FileChosenOnlyWhileEveryTileIsStopped) {
    const std::string path = TempPath("station-header.QPK");
    { std::ofstream(path, std::ios::binary) << "abc"; } // SHA-256 ba7816bf...
    const std::wstring wide = Widen(path.c_str(), CP_UTF8);
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_HEADER),
              Widen(StationTextOf(StationTextId::NoFile)));
    // Where the results go, in the bed's own C:\Temp.
    EXPECT_EQ(
        TextOfControl(dlg.m_hWnd, IDC_ST_LOG),
        Widen((std::string(StationTextOf(StationTextId::LogShown)) + kDefaultResultsLog).c_str()));

    ASSERT_TRUE(dlg.ChooseFile(wide));
    const std::wstring header = FileHeaderLine(wide, 3, "ba7816bf");
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_HEADER), header);
    EXPECT_NE(header.find(L"station-header.QPK   3 bayt   SHA-256 ba7816bf"), std::wstring::npos);

    // A tile on a port with nothing behind it runs: it waits for the port.
    ASSERT_TRUE(dlg.AddTile("COM14"));
    dlg.StartAll();
    ASSERT_TRUE(dlg.AnyRunning());
    EXPECT_FALSE(dlg.ChooseFile(wide));
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_STATUS),
              Widen(StationTextOf(StationTextId::StopAllFirst)));
    EXPECT_FALSE(dlg.RemoveTile()); // the last tile runs

    // A tile whose port opened (another test's line may be behind COM1 on
    // this bed) stops once its thread has ended.
    dlg.StopAll();
    EXPECT_TRUE(PumpUntil([&] { return !dlg.AnyRunning(); }, 5000));
    EXPECT_TRUE(dlg.ChooseFile(wide));
    EXPECT_TRUE(dlg.RemoveTile());
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(path.c_str());
}

// Choosing in a tile's list a port that another tile has is refused: the
// list goes back to the tile's own port, and the window says why.
TEST_F(StationWindow, APortChosenInTwoTilesIsRefused) {
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    while (dlg.RemoveTile()) {
    }
    ASSERT_TRUE(dlg.AddTile("COM12")); // beside the first tile's, whatever it is
    ASSERT_TRUE(dlg.AddTile("COM13"));
    HWND list = ::GetDlgItem(dlg.m_hWnd, TileControlId(2, kTilePortOffset));
    const auto choose = [&](const wchar_t* port) {
        const LRESULT index = ::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(port));
        ASSERT_NE(index, CB_ERR) << port;
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageW(dlg.m_hWnd, WM_COMMAND,
                       MAKEWPARAM(TileControlId(2, kTilePortOffset), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
    };
    choose(L"COM12");
    EXPECT_EQ(WindowTextOf(list), L"COM13");
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_STATUS),
              Widen(StationTextOf(StationTextId::PortInOtherTile)));
    choose(L"COM15"); // free: taken
    EXPECT_EQ(WindowTextOf(list), L"COM15");
    choose(L"COM12");
    EXPECT_EQ(WindowTextOf(list), L"COM15");
    ::DestroyWindow(dlg.m_hWnd);
}

// The tiles of the settings file are one a port, whatever names it holds,
// and what names no tile's port is not saved back.
TEST_F(StationWindow, TheSettingsFilesTilesAreOneAPort) {
    ::WritePrivateProfileStringA(
        kStationSection, "PORTS",
        R"(COM12,COM12 ,COM12:,COM12.txt,\\.\COM12.,NUL,CON,C:\Temp\x.txt,com13)",
        kSettingsFilePath);
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, TileControlId(0, kTilePortOffset)), L"COM12");
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, TileControlId(1, kTilePortOffset)), L"COM13");
    EXPECT_EQ(::GetDlgItem(dlg.m_hWnd, TileControlId(2, kTilePortOffset)), nullptr);
    ASSERT_TRUE(dlg.RemoveTile()); // the tiles saved
    char ports[256] = {};
    ::GetPrivateProfileStringA(kStationSection, "PORTS", "", ports, sizeof ports,
                               kSettingsFilePath);
    EXPECT_STREQ(ports, "COM12");
    ::DestroyWindow(dlg.m_hWnd);
}

// A port the system does not list, named by the settings file, has its tile,
// shown in the tile's list as not present; a listed one is shown as it is.
TEST_F(StationWindow, APortTheSystemDoesNotListIsShownAsNotPresent) {
    ::WritePrivateProfileStringA(kStationSection, "PORTS", "COM40,COM12", kSettingsFilePath);
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, TileControlId(0, kTilePortOffset)), L"COM40 (yok)");
    EXPECT_EQ(TextOfControl(dlg.m_hWnd, TileControlId(1, kTilePortOffset)), L"COM12");
    ::DestroyWindow(dlg.m_hWnd);
}

// With one tile running, the file, the speed and the set of tiles are held:
// their controls are disabled, and a speed chosen anyway is not taken.
TEST_F(StationWindow, WhatALoadNeedsIsHeldWhileOneTileRuns) {
    const std::string image = TempPath("station-held.QPK");
    { std::ofstream(image, std::ios::binary) << "abc"; }
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    ASSERT_TRUE(dlg.ChooseFile(Widen(image.c_str(), CP_UTF8)));
    ASSERT_TRUE(dlg.AddTile("COM14"));
    HWND speed = ::GetDlgItem(dlg.m_hWnd, IDC_ST_SPEED);
    const std::wstring speedBefore = WindowTextOf(speed);
    const int held[] = {IDC_ST_BROWSE, IDC_ST_SPEED, IDC_ST_ADD, IDC_ST_REMOVE};
    dlg.StartTile(1); // the bed's COM14 has nothing behind it: it waits
    ASSERT_TRUE(dlg.AnyRunning());
    for (int id : held)
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dlg.m_hWnd, id))) << id;
    const LRESULT other = ::SendMessageW(speed, CB_GETCURSEL, 0, 0) == 0 ? 1 : 0;
    ::SendMessageW(speed, CB_SETCURSEL, static_cast<WPARAM>(other), 0);
    ::SendMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_ST_SPEED, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(speed));
    EXPECT_EQ(WindowTextOf(speed), speedBefore);
    dlg.StopAll();
    EXPECT_TRUE(PumpUntil([&] { return !dlg.AnyRunning(); }, 5000));
    for (int id : held)
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dlg.m_hWnd, id))) << id;
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(image.c_str());
}

// A unit's reason stays on its tile while the port comes and goes, until the
// next unit begins.
TEST_F(StationWindow, ATileKeepsItsLastUnitsReasonUntilTheNextUnit) {
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    constexpr std::size_t kSpare = 9; // a tile the window has not made
    {
        CTile tile(dlg, kSpare);
        tile.m_controls.Create(
            dlg.m_hWnd, kSpare, 0, 0,
            reinterpret_cast<HFONT>(::SendMessageW(dlg.m_hWnd, WM_GETFONT, 0, 0)));
        const auto status = [&] {
            return TextOfControl(dlg.m_hWnd, TileControlId(kSpare, kTileStatusOffset));
        };
        UnitResult result;
        result.outcome = LoadOutcome::ReceiverSilent;
        result.started = true;
        tile.Events().UnitEnded(result, DeviceTally(), 0);
        const std::wstring reason = status();
        ASSERT_EQ(reason, Widen(TextOf(*EndTextOf(result.outcome))));
        tile.Events().Unavailable(Unavailability::Absent, "gone");
        EXPECT_EQ(status(), reason);
        tile.Events().Waiting();
        EXPECT_EQ(status(), reason);
        tile.Events().Text(TextId::TransferStarted);
        EXPECT_EQ(status(), Widen(TextOf(TextId::TransferStarted)));
        tile.Events().Unavailable(Unavailability::Absent, "gone");
        EXPECT_EQ(status(), Widen(StationTextOf(StationTextId::PortAbsent)));
    }
    ::DestroyWindow(dlg.m_hWnd);
}

// A file is refused with the window's reason: an empty one is no image.
TEST_F(StationWindow, AFileThatCannotBeServedIsRefusedWithItsReason) {
    const std::string empty = TempPath("station-empty.QPK");
    { std::ofstream(empty, std::ios::binary); }
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {empty, StationTextOf(StationTextId::EmptyFile)},
        {TempPath("station-absent.QPK"), TextOf(TextId::FileOpenError)},
    };
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    for (const auto& c : cases) {
        EXPECT_FALSE(dlg.ChooseFile(Widen(c.path.c_str(), CP_UTF8))) << c.path;
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_STATUS), Widen(c.says)) << c.path;
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_HEADER),
                  Widen(StationTextOf(StationTextId::NoFile)));
    }
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(empty.c_str());
}

// While the results log cannot be opened the window says so before any load,
// with the system's reason, and no tile starts; each start tries the log
// again, and one that can be opened by then is taken.
TEST_F(StationWindow, NoTileStartsWhileTheLogCannotBeOpened) {
    const std::string image = TempPath("station-log.QPK");
    { std::ofstream(image, std::ios::binary) << "abc"; }
    const std::string movedTemp = std::string(kSettingsFolder) + "-moved";
    const struct {
        const char* what;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"a folder in its place", [] { ::CreateDirectoryA(kDefaultResultsLog, nullptr); },
         [] { ::RemoveDirectoryA(kDefaultResultsLog); }},
        {"C:\\Temp a file",
         [&] {
             ::MoveFileA(kSettingsFolder, movedTemp.c_str());
             std::ofstream(kSettingsFolder) << "x";
         },
         [&] {
             ::DeleteFileA(kSettingsFolder);
             ::MoveFileA(movedTemp.c_str(), kSettingsFolder);
         }},
    };
    const std::wstring notWritten =
        Widen(StationTextOf(StationTextId::LogNotWritten)) + Widen(kDefaultResultsLog) + L" (";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        CStationDlg dlg{StationCommandLine()};
        ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_LOG).compare(0, notWritten.size(), notWritten),
                  0)
            << Utf8FromWide(TextOfControl(dlg.m_hWnd, IDC_ST_LOG));
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_STATUS),
                  Widen(StationTextOf(StationTextId::LogNotOpened)));
        ASSERT_TRUE(dlg.ChooseFile(Widen(image.c_str(), CP_UTF8)));
        ASSERT_TRUE(dlg.AddTile("COM14"));
        dlg.StartAll();
        EXPECT_FALSE(dlg.AnyRunning());
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_STATUS),
                  Widen(StationTextOf(StationTextId::LogNotOpened)));

        c.mend();
        dlg.StartAll();
        EXPECT_TRUE(dlg.AnyRunning());
        EXPECT_EQ(TextOfControl(dlg.m_hWnd, IDC_ST_LOG),
                  Widen(StationTextOf(StationTextId::LogShown)) + Widen(kDefaultResultsLog));
        dlg.StopAll();
        ::DestroyWindow(dlg.m_hWnd);
    }
    ::DeleteFileA(image.c_str());
}

// The session's end is the window's close without its question: every tile
// stopped and the run's status handed on; a session that goes on after all
// (bEnding FALSE) changes nothing.
TEST_F(StationWindow, TheSessionsEndEndsTheRun) {
    const std::string image = TempPath("station-session.QPK");
    { std::ofstream(image, std::ios::binary) << "abc"; }
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    int ended = -1;
    dlg.OnSessionEnded([&ended](int status) { ended = status; });
    ASSERT_TRUE(dlg.ChooseFile(Widen(image.c_str(), CP_UTF8)));
    ASSERT_TRUE(dlg.AddTile("COM14"));
    dlg.StartAll();
    ASSERT_TRUE(dlg.AnyRunning());
    // Waiting for a receiver, no unit is being loaded: the session may end.
    EXPECT_TRUE(::SendMessageW(dlg.m_hWnd, WM_QUERYENDSESSION, 0, 0));
    ::SendMessageW(dlg.m_hWnd, WM_ENDSESSION, FALSE, 0);
    EXPECT_TRUE(dlg.AnyRunning());
    EXPECT_EQ(ended, -1);
    ::SendMessageW(dlg.m_hWnd, WM_ENDSESSION, TRUE, 0);
    EXPECT_FALSE(dlg.AnyRunning());
    // The bed's COM14 has nothing behind it: a line that never opened.
    EXPECT_EQ(ended, ExitStatusOf(LoadOutcome::PortFailed));
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(image.c_str());
}

} // namespace
