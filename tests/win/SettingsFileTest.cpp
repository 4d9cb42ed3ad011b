// The settings file on the test prefix's real "C:\Temp\SerialPort.ini":
// defaults, writes that land at once, odd stored values read as they are,
// the first-run probe, and the write that creates a missing "C:\Temp".
// Expected texts are spelled out here rather than taken from the header, so
// a changed key, default or path fails a test.
#include "settings/SettingsFile.h"

#include <windows.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kIniFolder[] = "C:\\Temp";
constexpr char kIniPath[] = "C:\\Temp\\SerialPort.ini";

using Lines = std::vector<std::string>;

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Lines FileLines(const std::string& path) {
    Lines lines;
    std::istringstream text(FileText(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

void RemoveIni() {
    DeleteFileA(kIniPath);
}

// Plants a file as an earlier run (or a user's editor) might have left it.
void StoreIniText(const std::string& text) {
    CreateDirectoryA(kIniFolder, nullptr);
    std::ofstream(kIniPath, std::ios::binary) << text;
}

const std::string kStoredDefaults = "[SERIALPORT]\r\nPORT=0\r\nSPEED=115200\r\nPATH=C:\\*.QPK\r\n";
const Lines kDefaultLines = {"[SERIALPORT]", "PORT=0", "SPEED=115200", "PATH=C:\\*.QPK"};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveIni();
        ASSERT_FALSE(Exists(kIniPath));
    }
    void TearDown() override { RemoveIni(); }
};

TEST_F(SettingsFile, MissingFileReadsAsDefaultsAndIsNotCreated) {
    EXPECT_EQ(ReadPortSetting(), 0);
    EXPECT_EQ(ReadSpeedSetting(), 115200);
    EXPECT_EQ(ReadPathSetting(), "C:\\*.QPK");
    EXPECT_FALSE(Exists(kIniPath));
}

TEST_F(SettingsFile, SpeedStoredAsTextReadsAsNoOfferedSpeedAndIsLeftAlone) {
    const std::string stored = "[SERIALPORT]\r\nPORT=1\r\nSPEED=fast\r\nPATH=D:\\a.QPK\r\n";
    StoreIniText(stored);

    const int speed = ReadSpeedSetting();
    for (int offered : {19200, 38400, 57600}) {
        EXPECT_NE(speed, offered);
    }
    EXPECT_EQ(ReadPortSetting(), 1);
    EXPECT_EQ(ReadPathSetting(), "D:\\a.QPK");
    EXPECT_EQ(FileText(kIniPath), stored);
}

TEST_F(SettingsFile, LongPathIsStoredWholeAndReadBackCut) {
    std::string path = "D:\\";
    while (path.size() < 150) {
        path += static_cast<char>('0' + path.size() % 10);
    }
    WritePathSetting(path.c_str());

    EXPECT_EQ(FileLines(kIniPath), (Lines{"[SERIALPORT]", "PATH=" + path}));
    EXPECT_EQ(ReadPathSetting(), path.substr(0, 99));
}

// A chosen file's path goes into the file in code page 1254 when the code
// page carries it letter for letter; otherwise only the nearest folder it
// carries, never a look-alike name (best fit makes "łódź" into "lodz", which
// may be another file).
TEST(PathSetting, KeepsWhatTheCodePageCarriesAndOtherwiseTheNearestFolder) {
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"C:\\Temp\\a.qpk", "C:\\Temp\\a.qpk"},
        {L"C:\\G\u00FCncel\\Yaz\u0131l\u0131m.QPK", "C:\\G\xFC"
                                                    "ncel\\Yaz\xFDl\xFDm.QPK"},
        {L"C:\\Temp\\\u041F\u0440\u043E.qpk", "C:\\Temp\\*.QPK"},
        {L"C:\\Temp\\\u0142\u00F3d\u017A.qpk", "C:\\Temp\\*.QPK"},
        {L"C:\\\u041F\u0440\u043E\\G\u00FCncel\\a.qpk", "C:\\*.QPK"},
        {L"\\\\server\\share\\\u03A9\\a.qpk", "\\\\server\\share\\*.QPK"},
        {L"\u56FA\u4EF6.qpk", "C:\\*.QPK"},
        {L"", ""},
    };
    for (const auto& [path, stored] : cases)
        EXPECT_EQ(PathSettingFor(path), stored);
}

TEST_F(SettingsFile, ChosenPathWithTurkishLettersComesBackTheSame) {
    WritePathSetting(L"D:\\\u00C7\u0131kt\u0131\\\u0130\u015Fe.qpk");
    EXPECT_EQ(ReadPathSetting(), "D:\\\xC7\xFDkt\xFD\\\xDD\xFE"
                                 "e.qpk");
}

TEST_F(SettingsFile, WriteCreatesMissingFolder) {
    RemoveDirectoryA(kIniFolder);
    ASSERT_FALSE(Exists(kIniFolder)) << "C:\\Temp holds other files";

    EXPECT_EQ(ReadSpeedSetting(), 115200);
    EXPECT_FALSE(Exists(kIniFolder)) << "a read created the folder";

    WriteSpeedSetting(57600);
    EXPECT_TRUE(Exists(kIniFolder));
    EXPECT_EQ(FileLines(kIniPath), (Lines{"[SERIALPORT]", "SPEED=57600"}));
    EXPECT_EQ(ReadSpeedSetting(), 57600);
}

// One write over a full file: only its own line changes, at once.
struct WriteCase {
    const char* name;
    void (*write)();
    std::string (*readBack)();
    std::string expectedValue;
    Lines expectedLines;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsWrite : public SettingsFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWrite, LandsAtOnceAndReadsBack) {
    const WriteCase& c = GetParam();
    StoreIniText(kStoredDefaults);

    c.write();
    EXPECT_EQ(FileLines(kIniPath), c.expectedLines);
    EXPECT_EQ(c.readBack(), c.expectedValue);
}

std::string PortText() {
    return std::to_string(ReadPortSetting());
}
std::string SpeedText() {
    return std::to_string(ReadSpeedSetting());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsWrite,
    ::testing::Values(WriteCase{"Com2",
                                [] { WritePortSetting(1); },
                                PortText,
                                "1",
                                {"[SERIALPORT]", "PORT=1", "SPEED=115200", "PATH=C:\\*.QPK"}},
                      // Not checked on the way in or out: the dialog copes with it.
                      WriteCase{"UnknownPortIndex",
                                [] { WritePortSetting(-3); },
                                PortText,
                                "-3",
                                {"[SERIALPORT]", "PORT=-3", "SPEED=115200", "PATH=C:\\*.QPK"}},
                      WriteCase{"Speed38400",
                                [] { WriteSpeedSetting(38400); },
                                SpeedText,
                                "38400",
                                {"[SERIALPORT]", "PORT=0", "SPEED=38400", "PATH=C:\\*.QPK"}},
                      WriteCase{"Path",
                                [] { WritePathSetting("D:\\Firmware\\Receiver v2.QPK"); },
                                ReadPathSetting,
                                "D:\\Firmware\\Receiver v2.QPK",
                                {"[SERIALPORT]", "PORT=0", "SPEED=115200",
                                 "PATH=D:\\Firmware\\Receiver v2.QPK"}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The probe runs from a fresh empty directory, restored afterwards.
struct ProbeCase {
    const char* name;
    std::string storedBefore; // empty: no settings file
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstRunProbe : public SettingsFile, public ::testing::WithParamInterface<ProbeCase> {
protected:
    void SetUp() override {
        SettingsFile::SetUp();
        char text[MAX_PATH];
        ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, text), 0u);
        m_savedDirectory = text;
        ASSERT_NE(GetTempPathA(MAX_PATH, text), 0u);
        m_directory = std::string(text) + "SettingsProbe-" + std::to_string(GetCurrentProcessId());
        m_marker = m_directory + "\\SerialPort.ini";
        ASSERT_TRUE(CreateDirectoryA(m_directory.c_str(), nullptr)) << "error " << GetLastError();
        ASSERT_TRUE(SetCurrentDirectoryA(m_directory.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(m_savedDirectory.c_str());
        DeleteFileA(m_marker.c_str());
        RemoveDirectoryA(m_directory.c_str());
        SettingsFile::TearDown();
    }

    std::string m_savedDirectory;
    std::string m_directory;
    std::string m_marker;
};

TEST_P(FirstRunProbe, FirstStartWritesDefaultsAndLeavesAnEmptyMarker) {
    if (!GetParam().storedBefore.empty()) {
        StoreIniText(GetParam().storedBefore);
    }

    ProbeFirstRun();
    ASSERT_TRUE(Exists(m_marker));
    EXPECT_EQ(FileText(m_marker), "");
    EXPECT_EQ(FileLines(kIniPath), kDefaultLines);
    EXPECT_EQ(ReadPortSetting(), 0);
    EXPECT_EQ(ReadSpeedSetting(), 115200);
    EXPECT_EQ(ReadPathSetting(), "C:\\*.QPK");

    WritePortSetting(1);
    const std::string chosen = FileText(kIniPath);
    ProbeFirstRun();
    EXPECT_EQ(FileText(kIniPath), chosen) << "a second start wrote the defaults again";
    EXPECT_EQ(ReadPortSetting(), 1);
}

// A marker that can be neither opened nor made (here a folder of that name
// stands in the way, as a folder the user may not write does) is no first
// start: the stored choices stay.
TEST_P(FirstRunProbe, UnwritableMarkerKeepsTheSettings) {
    ASSERT_TRUE(CreateDirectoryA(m_marker.c_str(), nullptr)) << "error " << GetLastError();
    const std::string& stored = GetParam().storedBefore;
    if (!stored.empty())
        StoreIniText(stored);
    ProbeFirstRun();
    ProbeFirstRun();
    RemoveDirectoryA(m_marker.c_str());
    EXPECT_EQ(Exists(kIniPath), !stored.empty());
    if (!stored.empty()) {
        EXPECT_EQ(FileText(kIniPath), stored);
    }
}

// Started from C:\Temp, the marker and the settings file are one file: the
// first start must still leave the defaults in it.
TEST_F(SettingsFile, FirstStartFromTheSettingsFolderKeepsTheDefaults) {
    char saved[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    CreateDirectoryA(kIniFolder, nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(kIniFolder));
    ProbeFirstRun();
    SetCurrentDirectoryA(saved);
    EXPECT_EQ(FileLines(kIniPath), kDefaultLines);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirstRunProbe,
    ::testing::Values(ProbeCase{"NoSettingsFile", ""},
                      ProbeCase{"OverStoredValues",
                                "[SERIALPORT]\r\nPORT=1\r\nSPEED=19200\r\nPATH=D:\\old.QPK\r\n"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

} // namespace
