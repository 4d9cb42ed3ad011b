// qpkload's Windows side (qpkload/win32) on Wine's real calls: port names,
// the port listing read from the registry, the firmware file by short, long
// and verbatim paths, the programs' manifests, the console output, and a COM
// port given back with the settings it had, on the pty behind COM12.
#include "LinePeerProcess.h"
#include "NativeProcess.h"
#include "base/win32/WinText.h"
#include "qpkload/OutputQueue.h"
#include "qpkload/Platform.h"
#include "station/DeviceRun.h"
#include "station/OpenImage.h"
#include "station/Ports.h"
#include "station/win32/ComNames.h"
#include "station/win32/FirmwareImage.h"
#include "station/win32/SerialCommKey.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(ComNames, ExpandTheWindowsWays) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> devices; // when expanded
        const char* error;                // otherwise, a part of the reason
    };
    const Case cases[] = {
        // Each port as it was given: that is how the output names it.
        {{"COM7"}, {"COM7"}, nullptr},
        {{"com7,\\\\.\\COM12"}, {"com7", "\\\\.\\COM12"}, nullptr},
        {{"\\\\.\\com12"}, {"\\\\.\\com12"}, nullptr},
        {{"\\\\?\\COM12", "COM13"}, {"\\\\?\\COM12", "COM13"}, nullptr},
        {{"COM1", "COM2,COM3"}, {"COM1", "COM2", "COM3"}, nullptr},
        {{"\\\\.\\CNCA0"}, {"\\\\.\\CNCA0"}, nullptr},
        {{"\\\\?\\CNCA0"}, {"\\\\?\\CNCA0"}, nullptr},
        {{"COM4096"}, {"COM4096"}, nullptr},
        {{"\\\\?\\COM12", "\\\\.\\com12"}, {}, "\\\\?\\COM12 and \\\\.\\com12 are the same port"},
        {{"\\\\?\\CNCA0,\\\\.\\cnca0"}, {}, "are the same port"},
        {{"\\\\?\\COM*"}, {}, "Windows has no patterns for ports"},
        {{"COM7,,COM8"}, {}, "an empty device name in --device \"COM7,,COM8\""},
        {{"COM7,"}, {}, "an empty device name"},
        {{"COM7", "\\\\.\\com7"}, {}, "COM7 and \\\\.\\com7 are the same port"},
        {{"\\\\.\\CNCA0,\\\\.\\cnca0"}, {}, "are the same port"},
        {{"COM*"}, {}, "Windows has no patterns for ports"},
        {{"COM0"}, {}, "\"COM0\" is not a COM port"},
        {{"COM07"}, {}, "is not a COM port"},
        {{"COM4097"}, {}, "is not a COM port"},
        {{"COM"}, {}, "is not a COM port"},
        {{"/dev/ttyUSB0"}, {}, "is not a COM port"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> devices;
        std::string error;
        const bool expanded = ExpandDeviceNames(c.given, devices, error);
        EXPECT_EQ(expanded, c.error == nullptr) << c.given[0] << ": " << error;
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(devices, c.devices) << c.given[0];
    }
    EXPECT_EQ(ComOpenName("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(ComOpenName("\\\\?\\com12"), "\\\\.\\COM12");
    EXPECT_EQ(ComOpenName("COM1"), "\\\\.\\COM1");
    EXPECT_EQ(ComOpenName("\\\\.\\CNCA0"), "\\\\.\\CNCA0");
}

TEST(ComPortList, ByNumberThenADriversOwnNamesInColumnsOfCharacters) {
    struct Case {
        std::vector<ComPortEntry> ports;
        std::string listing;
    };
    const Case cases[] = {
        {{{"COM10", "\\Device\\VCP0"},
          {"CNCA0", "\\Device\\com0com10"},
          {"COM2", "\\Device\\Serial1"}},
         "COM2   \\Device\\Serial1\n"
         "COM10  \\Device\\VCP0\n"
         "CNCA0  \\Device\\com0com10\n"},
        // A driver's own names in other scripts: a column is as wide as the
        // longest name's characters, not its bytes.
        {{{"Порт7", "\\Device\\Порт"},
          {"COM3", "\\Device\\Serial2"},
          {"Bağlantı", "\\Device\\BT0"}},
         "COM3      \\Device\\Serial2\n"
         "Bağlantı  \\Device\\BT0\n"
         "Порт7     \\Device\\Порт\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatComPortList(c.ports), c.listing);
    EXPECT_NE(FormatComPortList({}).find("no serial ports"), std::string::npos);
}

// A key of the test's own laid out as SERIALCOMM: every value is read whole,
// however long a driver made its device's or its port's name.
TEST(ComPortList, ReadsTheSystemsListWhole) {
    const std::wstring path =
        L"Software\\qpkload-test-serialcomm-" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string longDevice = "\\Device\\" + std::string(300, 'D');
    const std::string longPort = "CNCA" + std::string(100, '7');
    const std::vector<ComPortEntry> entries = {{"COM12", "\\Device\\Serial11"},
                                               {"COM4", longDevice},
                                               {longPort, "\\Device\\com0com10"},
                                               {"Порт7", "\\Device\\Порт"}};
    for (const ComPortEntry& entry : entries) {
        const std::wstring name = WideFromUtf8(entry.device), data = WideFromUtf8(entry.port);
        ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Not a port: another type of value is passed over.
    const DWORD number = 7;
    RegSetValueExW(key, L"\\Device\\Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    RegCloseKey(key);

    std::vector<ComPortEntry> read = ReadSerialCommKey(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    const auto byPort = [](const ComPortEntry& a, const ComPortEntry& b) {
        return a.port < b.port;
    };
    std::vector<ComPortEntry> expected = entries;
    std::sort(read.begin(), read.end(), byPort);
    std::sort(expected.begin(), expected.end(), byPort);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].port, expected[i].port);
        EXPECT_EQ(read[i].device, expected[i].device);
    }
    EXPECT_NE(FormatComPortList(read).find(longPort + "  \\Device\\com0com10\n"),
              std::string::npos);
    EXPECT_TRUE(ReadSerialCommKey(HKEY_CURRENT_USER, path.c_str()).empty());
}

// A folder of the test's own under the temporary folder, named in Turkish.
class FirmwareFolder {
public:
    FirmwareFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_path = Utf8FromWide(temp, wcslen(temp)) + "qpkload-test-yazılım-" +
                 std::to_string(GetCurrentProcessId());
        CreateDirectoryW(WideFromUtf8(m_path).c_str(), nullptr);
    }
    ~FirmwareFolder() {
        for (const std::string& name : m_files)
            DeleteFileW(Verbatim(name).c_str());
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
            RemoveDirectoryW(Verbatim(*folder).c_str());
        RemoveDirectoryW(WideFromUtf8(m_path + "\\folder.qpk").c_str());
        RemoveDirectoryW(WideFromUtf8(m_path).c_str());
    }
    const std::string& Path() const { return m_path; }
    // A folder below this one, made of the parts one inside the other: the
    // path may be longer than MAX_PATH.
    std::string Folder(const std::vector<std::string>& parts) {
        std::string path = m_path;
        for (const std::string& part : parts) {
            path += "\\" + part;
            CreateDirectoryW(Verbatim(path).c_str(), nullptr);
            m_folders.push_back(path);
        }
        return path;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = m_path + "\\" + name;
        const CFileHandle file(CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        m_files.push_back(path);
        return path;
    }
    // \\?\ before a full path: the system takes it as it is, of any length.
    static std::wstring Verbatim(const std::string& path) {
        return L"\\\\?\\" + WideFromUtf8(path);
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
};

TEST(FirmwareImage, RefusesWhatIsNoFileWithoutWaiting) {
    FirmwareFolder folder;
    CreateDirectoryW(WideFromUtf8(folder.Path() + "\\folder.qpk").c_str(), nullptr);
    const std::string written = folder.Write("Güncel.QPK", {1, 2, 3});
    // Another program writing it: it cannot be served as it is.
    const CFileHandle writer(CreateFileW(WideFromUtf8(written).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.IsValid());
    const std::pair<std::string, const char*> cases[] = {
        {folder.Path() + "\\absent.qpk", "no such file"},
        {folder.Path() + "\\folder.qpk", "it is a directory, not a firmware file"},
        {"NUL", "it is a device, not a firmware file"},
        // Never opened: opening a COM port raises its DTR line.
        {folder.Path() + "\\COM1.qpk", "it is a device, not a firmware file"},
        {"\\\\.\\pipe\\qpkload-test", "it is a device, not a firmware file"},
        {written, "another program is writing it"},
    };
    for (const auto& [path, problem] : cases) {
        const OpenedImage image = OpenImage(path);
        EXPECT_EQ(image.file, nullptr) << path;
        EXPECT_EQ(image.problem, problem) << path;
    }
}

// A firmware file named by a path of any length, with or without \\?\: one
// deeper than MAX_PATH (260 characters) as well.
TEST(FirmwareImage, OpensAFileByAShortALongOrAVerbatimPath) {
    FirmwareFolder folder;
    const std::string deep =
        folder.Folder({std::string(60, 'a'), "Прошивка " + std::string(60, 'b'),
                       std::string(60, 'c'), "yazılım " + std::string(60, 'd')});
    ASSERT_GT(WideFromUtf8(deep).size(), 300u);
    const std::vector<std::uint8_t> bytes = {7, 1, 2, 3, 4, 5};
    const std::string shallow = folder.Write("Güncel.QPK", bytes);
    const std::string longName =
        folder.Write(deep.substr(folder.Path().size() + 1) + "\\Güncel.QPK", bytes);
    const std::string verbatim = "\\\\?\\";
    for (const std::string& path : {shallow, verbatim + shallow, longName, verbatim + longName}) {
        const OpenedImage image = OpenImage(path);
        ASSERT_NE(image.file, nullptr) << path << ": " << image.problem;
        EXPECT_EQ(image.size, static_cast<std::int64_t>(bytes.size())) << path;
        std::uint8_t first[2] = {};
        EXPECT_TRUE(image.file->ReadBlock(0, first, 2)) << path;
        EXPECT_EQ(first[0], 7) << path;
    }

    const std::pair<std::string, const char*> refused[] = {
        {verbatim + folder.Path() + "\\absent.qpk", "no such file"},
        {verbatim + deep + "\\absent.qpk", "no such file"},
        {deep + "\\absent.qpk", "no such file"},
        {verbatim + folder.Path() + "\\G*.QPK", "no such file"},
        {verbatim + folder.Path() + "\\G?ncel.QPK", "no such file"},
        {verbatim + deep, "it is a directory, not a firmware file"},
        // A device by another prefix: never opened.
        {verbatim + "COM1", "it is a device, not a firmware file"},
        {verbatim + "NUL", "it is a device, not a firmware file"},
    };
    for (const auto& [path, problem] : refused) {
        const OpenedImage image = OpenImage(path);
        EXPECT_EQ(image.file, nullptr) << path;
        EXPECT_EQ(image.problem, problem) << path;
    }
}

// Both programs say in their manifests that they take paths longer than
// MAX_PATH (Windows 10 and later honour it where LongPathsEnabled is set),
// read by the system's own parser of manifests.
TEST(Manifest, BothProgramsAreLongPathAware) {
    for (const char* program : {QPKLOAD_EXE, LOADER_EXE}) {
        const std::wstring path = WideFromUtf8(WindowsPathOf(program));
        ACTCTXW context = {};
        context.cbSize = sizeof context;
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = path.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(1); // the program's own manifest
        const HANDLE manifest = CreateActCtxW(&context);
        ASSERT_NE(manifest, INVALID_HANDLE_VALUE)
            << program << ": no manifest, or one the system cannot read";
        wchar_t value[16] = {};
        SIZE_T written = 0;
        const BOOL found = QueryActCtxSettingsW(
            0, manifest, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware",
            value, sizeof value / sizeof value[0], &written);
        ReleaseActCtx(manifest);
        EXPECT_TRUE(found) << program << ": " << GetLastError();
        EXPECT_EQ(std::wstring(value), L"true") << program;
    }
}

TEST(FirmwareImage, ServesManyReadersAtOnceAndKeepsWritersOut) {
    FirmwareFolder folder;
    std::vector<std::uint8_t> bytes(256 * 1024);
    std::mt19937 random(7);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const std::string path = folder.Write("Güncel yazılım.QPK", bytes);
    const OpenedImage image = OpenImage(path);
    ASSERT_NE(image.file, nullptr) << image.problem;
    EXPECT_EQ(image.size, static_cast<std::int64_t>(bytes.size()));

    const std::wstring wide = WideFromUtf8(path);
    const CFileHandle writer(CreateFileW(wide.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.IsValid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    const CFileHandle reader(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(reader.IsValid());

    // Each line's transfer asks for its own blocks, at the same time.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> lines;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        lines.emplace_back([&, t] {
            std::mt19937 order(static_cast<unsigned>(t));
            std::uint8_t block[255];
            for (int i = 0; i < 2000; ++i) {
                const std::int32_t offset =
                    static_cast<std::int32_t>(order() % (bytes.size() - sizeof block));
                if (!image.file->ReadBlock(offset, block, sizeof block) ||
                    !std::equal(block, block + sizeof block, bytes.begin() + offset))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& line : lines)
        line.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
    std::uint8_t past[2];
    EXPECT_FALSE(image.file->ReadBlock(static_cast<std::int32_t>(bytes.size()) - 1, past, 2));
}

// qpkload's output on a console of the test's own, read back from the
// screen: the live line's controls act, and never show.
class ConsoleOutput : public testing::Test {
protected:
    void SetUp() override {
        FreeConsole();
        ASSERT_TRUE(AllocConsole());
        m_console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_console, INVALID_HANDLE_VALUE);
        m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_console), _O_WRONLY);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override {
        if (m_fd >= 0)
            _close(m_fd); // and the handle with it
        FreeConsole();
    }

    void Clear() {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        GetConsoleScreenBufferInfo(m_console, &info);
        DWORD done = 0;
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        FillConsoleOutputCharacterW(m_console, L' ', cells, COORD{0, 0}, &done);
        SetConsoleCursorPosition(m_console, COORD{0, 0});
    }
    // The screen's first rows, without their trailing blanks.
    std::vector<std::string> Rows(int count) {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        GetConsoleScreenBufferInfo(m_console, &info);
        std::vector<std::string> rows;
        for (SHORT y = 0; y < count; ++y) {
            std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(m_console, &row[0], static_cast<DWORD>(row.size()),
                                        COORD{0, y}, &read);
            row.resize(read);
            row.erase(row.find_last_not_of(L' ') + 1);
            rows.push_back(Utf8FromWide(row));
        }
        return rows;
    }

    HANDLE m_console = INVALID_HANDLE_VALUE;
    int m_fd = -1;
};

TEST_F(ConsoleOutput, LiveLinesRedrawInPlaceInEveryLanguage) {
    struct Step {
        bool redraw;
        const char* bytes;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"a status text, then the live line redrawn shorter",
         {{false, "Cihaz Bekleniyor.Cihazı Tekrar Açın! .\n"},
          {false, "\r[###       ]  30%  19.2 KiB of 64.0 KiB\x1b[K"},
          {true, "\r[######    ]  60%\x1b[K"}},
         {"Cihaz Bekleniyor.Cihazı Tekrar Açın! .", "[######    ]  60%", ""}},
        {"a text printed above the live line",
         {{false, "\r[#         ]  10%  6.4 KiB\x1b[K"},
          {false, "\r\x1b[KYÜKLEME İŞLEMİ BAŞLADI..\n\r[##        ]  20%\x1b[K"}},
         {"YÜKLEME İŞLEMİ BAŞLADI..", "[##        ]  20%", ""}},
        {"many devices' lines redrawn from the first, one fewer",
         {{false, "COM12  [##   ]  40%  waiting\x1b[K\nCOM13  [#    ]  20%\x1b[K\n"},
          {false, "\x1b[2F\x1b[JCOM12  [#####] 100%  Прошивка 固件\x1b[K\n"}},
         {"COM12  [#####] 100%  Прошивка 固件", "", ""}},
    };
    for (const Case& c : cases) {
        Clear();
        {
            COutputQueue output(m_fd, m_fd);
            for (const Step& step : c.steps) {
                if (step.redraw)
                    output.Redraw(step.bytes);
                else
                    output.Print(step.bytes);
            }
            ASSERT_TRUE(output.Flush());
        }
        EXPECT_EQ(Rows(3), c.rows) << c.what;
    }
}

// The port keeps what the last program set (Windows and Wine alike): qpkload
// gives it back as it found it, after a load begun as a station begins one.
// The line peer holds the pty behind COM12, so that its settings last
// between the opens.
TEST(ComLine, GivesThePortBackAsItFoundIt) {
    LinePeerProcess peer;
    ASSERT_TRUE(peer.Start(12, "capture 100000"));
    const auto open = [] {
        return CFileHandle(CreateFileW(L"\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    };
    {
        // As a terminal program left it: 19200 baud, XON/XOFF. (A pty here
        // takes no other character size or parity.)
        const CFileHandle user = open();
        ASSERT_TRUE(user.IsValid());
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(user.Get(), &dcb));
        dcb.BaudRate = 19200;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        ASSERT_TRUE(SetCommState(user.Get(), &dcb));
    }
    CMainWait wait;
    CDeviceRun run("COM12", wait);
    OpenedImage image;
    image.file = std::make_shared<CImageSnapshot>(std::vector<std::uint8_t>(64, 0x5A));
    image.size = 64;
    ASSERT_EQ(run.Begin(image, 115200).problem, "");
    {
        // While qpkload has it: 115200 baud, binary. (Wine lets a second
        // handle look; Windows would refuse it.)
        const CFileHandle during = open();
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(during.Get(), &dcb));
        EXPECT_EQ(dcb.BaudRate, 115200u);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
    }
    run.End(LoadOutcome::Stopped);
    run.Finish();
    const CFileHandle after = open();
    ASSERT_TRUE(after.IsValid());
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(after.Get(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_TRUE(dcb.fOutX);
    EXPECT_TRUE(dcb.fInX);
}

} // namespace
