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
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

#include <commctrl.h>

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

// A line too wide loses the middle of the name only: the most of it that
// fits, its beginning and its end (the extension) kept, and the size and the
// hash whole; a character of two UTF-16 units goes whole. Measured here as
// one unit a character.
TEST(FileHeader, ALongNameLosesItsMiddle) {
    const auto units = [](const std::wstring& text) { return static_cast<int>(text.size()); };
    const std::string sha = "ba7816bf";
    const std::wstring tail = L"   3 bayt   SHA-256 ba7816bf";
    const int room = static_cast<int>(tail.size());
    const struct {
        const wchar_t* path;
        int nameRoom;
        const wchar_t* shown;
    } cases[] = {
        {L"C:\\fw\\abcdefghij.QPK", 14, L"abcdefghij.QPK"}, // fits
        {L"C:\\fw\\abcdefghij.QPK", 13, L"abcdef…ij.QPK"},
        {L"C:\\fw\\abcdefghij.QPK", 6, L"abc…PK"},
        {L"C:\\fw\\abcdefghij.QPK", 1, L"…"},
        {L"C:\\fw\\ab𠀋cd.QPK", 7, L"ab…QPK"}, // not half of U+2000B
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileHeaderLineWithin(c.path, 3, sha, c.nameRoom + room, units), c.shown + tail)
            << c.nameRoom;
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
        tile.m_controls.Create(dlg.m_hWnd, kSpare);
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
        // The next try's line fails before a receiver starts (its port gone
        // again): no unit began, so its text is not the tile's.
        tile.Events().Text(TextId::InitFailed);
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

// The rightmost column of ink (any colour but the button face) that draw
// leaves in a face-coloured bitmap w x h with font selected, between column
// fromX and before toX, in the rows of a line from y; -1 when none.
int InkRight(HDC like, HFONT font, int w, int h, const std::function<void(HDC)>& draw, int fromX,
             int y, int toX) {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    HDC memory = ::CreateCompatibleDC(like);
    HBITMAP bitmap = ::CreateCompatibleBitmap(like, w, h);
    const HGDIOBJ oldBitmap = ::SelectObject(memory, bitmap);
    const HGDIOBJ oldFont = ::SelectObject(memory, font);
    HBRUSH brush = ::CreateSolidBrush(face);
    const RECT all = {0, 0, w, h};
    ::FillRect(memory, &all, brush);
    ::DeleteObject(brush);
    draw(memory);
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(memory, &metrics);
    int right = -1;
    for (int x = std::max(0, fromX); x < std::min(w, toX); ++x)
        for (int row = std::max(0, y - 1);
             row < std::min(h, y + static_cast<int>(metrics.tmHeight) + 1); ++row)
            if (::GetPixel(memory, x, row) != face)
                right = x;
    ::SelectObject(memory, oldFont);
    ::SelectObject(memory, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    return right;
}

// A caption as an oval button draws it (embossed, or greyed by DrawState),
// with all the room it needs.
void DrawCaptionAt(HDC dc, const std::wstring& text, int x, int y, SIZE size, bool greyed) {
    ::SetBkMode(dc, TRANSPARENT);
    if (greyed) {
        ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(text.c_str()),
                     static_cast<WPARAM>(text.size()), x, y, 2 * size.cx, size.cy,
                     DST_PREFIXTEXT | DSS_DISABLED);
        return;
    }
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    ::TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::TextOutW(dc, x - 1, y - 1, text.c_str(), static_cast<int>(text.size()));
}

// What a control of the window shows is whole in its client rectangle, in
// the control's font; empty when it is, else what does not fit.
std::string WhatDoesNotFit(HWND control) {
    wchar_t name[32] = {};
    ::GetClassNameW(control, name, 32);
    const std::wstring cls = name;
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = ::GetDC(control);
    const HGDIOBJ oldFont = ::SelectObject(dc, font);
    RECT client = {};
    ::GetClientRect(control, &client);
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    std::string unfit;
    const auto sayUnfit = [&](const std::wstring& text, LONG w, LONG h, LONG roomW, LONG roomH) {
        unfit += "control " + std::to_string(::GetDlgCtrlID(control)) + " \"" + Utf8FromWide(text) +
                 "\" needs " + std::to_string(w) + "x" + std::to_string(h) + ", has " +
                 std::to_string(roomW) + "x" + std::to_string(roomH) + "; ";
    };
    const auto extent = [&](const std::wstring& text) {
        SIZE size = {};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size;
    };
    const std::wstring text = WindowTextOf(control);
    if (_wcsicmp(name, L"Static") == 0 && !text.empty()) {
        // On the lines it wraps to, unless the control would shorten it.
        const bool oneLine = (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) != 0;
        RECT need = {0, 0, client.right, 0};
        ::DrawTextW(dc, text.c_str(), -1, &need,
                    DT_CALCRECT | DT_NOPREFIX | (oneLine ? DT_SINGLELINE : DT_WORDBREAK));
        if (need.right > client.right || need.bottom > client.bottom)
            sayUnfit(text, need.right, need.bottom, client.right, client.bottom);
    } else if (_wcsicmp(name, L"ComboBox") == 0) {
        // Every entry, beside the list's button.
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        ::GetComboBoxInfo(control, &info);
        const LRESULT count = ::SendMessageW(control, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t entry[64] = {};
            ::SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(entry));
            const SIZE size = extent(entry);
            const LONG room = info.rcItem.right - info.rcItem.left;
            if (size.cx > room)
                sayUnfit(entry, size.cx, size.cy, room, info.rcItem.bottom - info.rcItem.top);
        }
    } else if (_wcsicmp(name, L"Button") == 0 && (style & BS_TYPEMASK) == BS_OWNERDRAW &&
               !text.empty()) {
        // An oval button's caption, enabled and greyed: its ink reaches as
        // far right as the caption's own, drawn the same way with all the
        // room it needs, and the caption keeps clear of the rounded end.
        const SIZE size = extent(text);
        const int left = client.right / 2 - size.cx / 2;
        const int top = client.bottom / 2 - size.cy / 2;
        const int capsEdge = client.right - client.bottom / 4;
        const BOOL enabled = ::IsWindowEnabled(control);
        for (const bool greyed : {false, true}) {
            ::EnableWindow(control, !greyed);
            const int inkRight = InkRight(
                dc, font, client.right, client.bottom,
                [&](HDC memory) {
                    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory),
                                   PRF_CLIENT);
                },
                left, top, capsEdge);
            const int wholeRight =
                InkRight(
                    dc, font, 2 * size.cx + 8, size.cy + 4,
                    [&](HDC memory) { DrawCaptionAt(memory, text, 2, 2, size, greyed); }, 2, 2,
                    2 * size.cx + 8) -
                2 + left;
            if (inkRight < wholeRight - 1 || left + size.cx > capsEdge - client.bottom / 4)
                sayUnfit(text + (greyed ? L" (greyed, ink)" : L" (ink)"), wholeRight - left + 1,
                         size.cy, inkRight - left + 1, size.cy);
        }
        ::EnableWindow(control, enabled);
    }
    ::SelectObject(dc, oldFont);
    ::ReleaseDC(control, dc);
    return unfit;
}

std::string WhatDoesNotFitIn(HWND dialog) {
    std::string unfit;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::IsWindowVisible(child))
            unfit += WhatDoesNotFit(child);
    return unfit;
}

// The header's tooltip holds the whole path of the file chosen, which the
// line may shorten.
TEST_F(StationWindow, TheHeadersTooltipHoldsTheWholePath) {
    const std::string image = TempPath("station-tip.QPK");
    { std::ofstream(image, std::ios::binary) << "abc"; }
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    const auto tip = [&] {
        std::vector<wchar_t> text(4096, L'\0');
        TOOLINFOW tool = {};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = dlg.m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(::GetDlgItem(dlg.m_hWnd, IDC_ST_HEADER));
        tool.lpszText = text.data();
        ::SendMessageW(dlg.HeaderTip(), TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
        return std::wstring(text.data());
    };
    EXPECT_EQ(tip(), Widen(StationTextOf(StationTextId::NoFile)));
    ASSERT_TRUE(dlg.ChooseFile(Widen(image.c_str(), CP_UTF8)));
    EXPECT_EQ(tip(), Widen(image.c_str(), CP_UTF8));
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(image.c_str());
}

// The window at 100%, 125%, 150% and 200% (as Windows tells it when it moves
// to a monitor of that DPI), and back: every caption, every status a tile or
// the window may show, the tally, every port in a list and a long file's
// header are whole, and the window fits its monitor's width.
TEST_F(StationWindow, EveryTextIsWholeAtEachDpi) {
    // Ports up to the widest name, one the system does not list.
    ::WritePrivateProfileStringA(kStationSection, "PORTS", "COM12,COM18,COM40,COM255",
                                 kSettingsFilePath);
    const std::string image = TempPath("station-firmware-for-the-receivers-of-line-four-"
                                       "release-candidate-2027-01-05-build-0042.QPK");
    { std::ofstream(image, std::ios::binary) << "abc"; }
    CStationDlg dlg{StationCommandLine()};
    ASSERT_TRUE(dlg.Create(IDD_STATION_DIALOG));
    ASSERT_TRUE(dlg.ChooseFile(Widen(image.c_str(), CP_UTF8)));
    std::vector<std::string> statuses;
    for (int id = 0; id <= static_cast<int>(TextId::WatcherNotStarted); ++id)
        statuses.push_back(TextOf(static_cast<TextId>(id)));
    for (int id = 0; id <= static_cast<int>(StationTextId::PortNotListed); ++id)
        if (!std::strchr(StationTextOf(static_cast<StationTextId>(id)), '%'))
            statuses.push_back(StationTextOf(static_cast<StationTextId>(id)));
    const HWND statusLines[] = {::GetDlgItem(dlg.m_hWnd, IDC_ST_STATUS),
                                ::GetDlgItem(dlg.m_hWnd, TileControlId(0, kTileStatusOffset))};
    constexpr UINT kDpiChanged = 0x02E0; // WM_DPICHANGED
    for (const UINT dpi : {96u, 120u, 144u, 192u, 96u}) {
        SCOPED_TRACE("DPI " + std::to_string(dpi));
        RECT window = {};
        ::GetWindowRect(dlg.m_hWnd, &window);
        RECT suggested = {window.left, window.top, window.right, window.bottom};
        ::SendMessageW(dlg.m_hWnd, kDpiChanged, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        for (const std::string& status : statuses)
            for (HWND line : statusLines) {
                ::SetWindowTextW(line, Widen(status.c_str()).c_str());
                EXPECT_EQ(WhatDoesNotFit(line), "");
            }
        ::SetWindowTextW(
            ::GetDlgItem(dlg.m_hWnd, TileControlId(0, kTileTallyOffset)),
            Widen(StationText(StationTextId::Tally, {"99999", "99999"}).c_str()).c_str());
        EXPECT_EQ(WhatDoesNotFitIn(dlg.m_hWnd), "");
        // The long name shortened, the size and the hash whole.
        const std::wstring header = TextOfControl(dlg.m_hWnd, IDC_ST_HEADER);
        EXPECT_NE(header.find(L"\u2026"), std::wstring::npos) << Utf8FromWide(header);
        EXPECT_NE(header.find(L".QPK   3 bayt   SHA-256 ba7816bf"), std::wstring::npos)
            << Utf8FromWide(header);
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(dlg.m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
        ::GetWindowRect(dlg.m_hWnd, &window);
        EXPECT_LE(window.right - window.left, monitor.rcWork.right - monitor.rcWork.left);
    }
    ::DestroyWindow(dlg.m_hWnd);
    ::DeleteFileA(image.c_str());
}

} // namespace
