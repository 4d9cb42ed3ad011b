// Loads through the main dialog, in-process, against the native receiver
// simulator (or a line peer) on the pty behind COM1: the chosen speed and
// port on the line, a whole transfer with what it leaves behind, the silence
// watchdog, and a transfer ended only once.
#include "LinePeerProcess.h"
#include "LoaderWindowFixture.h"
#include "NativeProcess.h"
#include "SimulatorProcess.h"
#include "protocol/Texts.h"

#include <vector>

namespace {

const wchar_t kWaiting[] = L"Cihaz Bekleniyor.Cihazı Tekrar Açın! .";
const wchar_t kStarted[] = L"YÜKLEME İŞLEMİ BAŞLADI..";
const wchar_t kSucceeded[] = L"YÜKLEME BAŞARILI!!!   ";
const wchar_t kExternalError[] = L"External Error Occurred!";

class LoadControlTest : public LoaderWindowTest {
protected:
    LinePeerProcess m_peer; // a receiver that never switches on, when started

    void SetUp() override {
        LoaderWindowTest::SetUp();
        WritePortSetting(0);
    }
    std::string ImagePath() const {
        return EnvironmentVariable("LOADER_PORTS_DIR") + "/load-image.qpk";
    }
    // Opens the dialog with the simulator's image in the file name box and
    // presses Load. (Not from the command line: the end of such a transfer
    // ends the process.)
    CLoaderDlg& LoadImage() {
        CLoaderDlg& dlg = Open();
        dlg.m_strFileName = Wide(WindowsPathOf(ImagePath())).c_str();
        SendMessageW(Item(IDC_LOAD), BM_CLICK, 0, 0);
        return dlg;
    }
    // Opens the dialog, chooses a small file of this name and presses Load.
    CLoaderDlg& LoadFile(const wchar_t* name) {
        CLoaderDlg& dlg = Open();
        dlg.m_strFileName = m_folder.Write(name, 100).c_str();
        dlg.StartLoad();
        return dlg;
    }
    bool IsEnabled(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    bool ControlsEnabled() {
        return IsEnabled(IDC_BROWSE) && IsEnabled(IDC_FILENAME) && IsEnabled(IDC_LOAD) &&
               IsEnabled(IDC_PORT_SETTINGS);
    }
};

TEST_F(LoadControlTest, SpeedAndPortOfThePanelReachTheLine) {
    const std::wstring file = m_folder.Write(L"line.qpk", 100);
    struct Case {
        int entry, port;
        const char* speed;
    };
    const Case cases[] = {
        {0, 0, "19200"}, {1, 1, "38400"}, {2, 0, "57600"}, {3, 1, "115200"}, {-1, 0, "115200"}};
    for (const Case& c : cases) {
        LinePeerProcess peer; // reports the line's settings at the first byte
        ASSERT_TRUE(peer.Start(c.port + 1, "termios"));
        CLoaderDlg& dlg = Open();
        dlg.m_portDlg.m_comboSpeed.SetCurSel(c.entry);
        dlg.m_portDlg.m_nPort = c.port;
        dlg.m_strFileName = file.c_str();
        dlg.StartLoad();
        EXPECT_EQ(dlg.m_nSpeedIndex, c.entry);
        EXPECT_EQ(Status(), kWaiting);
        EXPECT_EQ(dlg.m_serial.m_strPortName, c.port == 0 ? "COM1" : "COM2");
        EXPECT_EQ(dlg.m_serial.m_nPortNumber, c.port + 1);
        // The transfer thread reaches the file through this thread: pump.
        std::string report;
        PumpUntil([&] { return !(report = peer.WaitReport(0)).empty(); }, 5000);
        EXPECT_EQ(report.rfind(std::string("done ispeed=") + c.speed + " ", 0), 0u) << report;
        dlg.StopLoad();
    }
}

TEST_F(LoadControlTest, WholeTransferEndsWithTheSuccessAndLeavesTheDialogIdle) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.Start(
        "--image " + ImagePath() +
        " --create-image 96K --order random --seed 7 --start-delay-ms 500 --hold-ms 2000"));
    CLoaderDlg& dlg = LoadImage();
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 96 * 1024);
    EXPECT_FALSE(ControlsEnabled());
    EXPECT_TRUE(IsEnabled(IDC_STOP_EXIT));

    std::vector<std::wstring> statuses{Status()};
    int highestBar = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (Status() != statuses.back())
                statuses.push_back(Status());
            highestBar = std::max(highestBar, dlg.m_progress.m_nPos);
            return Status() == kSucceeded;
        },
        60000))
        << "last status: " << Narrow(statuses.back().c_str(), CP_UTF8);
    EXPECT_EQ(statuses, (std::vector<std::wstring>{kWaiting, kStarted, kSucceeded}));
    EXPECT_GT(highestBar, 50);
    const std::string summary = sim.WaitSummary(10000);
    EXPECT_NE(summary.find(" result=ok "), std::string::npos) << summary;

    // The transfer thread's last steps, then the idle dialog.
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_transfer.m_nFileSize == 0; }, 5000));
    EXPECT_EQ(dlg.m_progress.m_nPos, 0);
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
    EXPECT_FALSE(dlg.m_bFileReady);
    EXPECT_EQ(dlg.m_strFilePath.Str(), L"");
    EXPECT_EQ(dlg.m_transfer.m_nWatchdog, -1);
    EXPECT_EQ(dlg.m_serial.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_EQ(FileBox(), Wide(WindowsPathOf(ImagePath())));         // for the next Load
    ASSERT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000)); // shown for the short while

    // The next Load opens the file by the name in the box and takes its size anew.
    HANDLE image = CreateFileA(WindowsPathOf(ImagePath()).c_str(), FILE_APPEND_DATA, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    WriteFile(image, "more", 4, &written, nullptr);
    CloseHandle(image);
    dlg.StartLoad(); // the simulator and its link are gone: the port does not open
    EXPECT_TRUE(dlg.m_bFileReady);
    EXPECT_EQ(dlg.m_transfer.m_nFileSize, 96 * 1024 + 4);
    EXPECT_EQ(Status(), L"Initializing Failed!");
    EXPECT_TRUE(ControlsEnabled());
}

// The transfer serves a file that nobody writes meanwhile: one that another
// program holds open for writing is not opened, as any file that cannot be.
TEST_F(LoadControlTest, AFileOpenForWritingElsewhereIsNotServed) {
    ASSERT_TRUE(m_peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = Open();
    const std::wstring file = m_folder.Write(L"being-written.qpk", 100);
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    dlg.m_strFileName = file.c_str();
    dlg.StartLoad();
    EXPECT_TRUE(PumpUntil([&] { return Status() == L"Error : File open error."; }, 5000))
        << Narrow(Status().c_str(), CP_UTF8);
    EXPECT_TRUE(PumpUntil([&] { return !dlg.m_transfer.m_bLoading && ControlsEnabled(); }, 5000));
    EXPECT_EQ(dlg.m_eLoadOutcome, LoadOutcome::FileUnreadable);
    CloseHandle(writer);
}

// The transfer thread leaves out repeats of its text; a text shown meanwhile
// by the window itself must still give way at the next request.
TEST_F(LoadControlTest, OtherTextDuringATransferGivesWayAtTheNextRequest) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.Start("--image " + ImagePath() + " --create-image 16K --baud 38400"));
    CLoaderDlg& dlg = LoadImage();
    ASSERT_TRUE(PumpUntil([&] { return Status() == kStarted; }, 10000));
    dlg.m_strMessage = "other";
    dlg.ShowStatus(-1);
    EXPECT_EQ(Status(), L"other");
    EXPECT_TRUE(PumpUntil([&] { return Status() == kStarted; }, 1000));
    ASSERT_TRUE(PumpUntil([&] { return Status() == kSucceeded; }, 20000));
    EXPECT_NE(sim.WaitSummary(10000).find(" result=ok "), std::string::npos);
}

TEST_F(LoadControlTest, SilentReceiverIsGivenUpAfterFourWatchdogTicks) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.Start("--image " + ImagePath() +
                          " --create-image 16K --fault silence --fault-at 5 --hold-ms 10000"));
    CLoaderDlg& dlg = LoadImage();
    double lastReset = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (dlg.m_transfer.m_nWatchdog == 0)
                lastReset = NowMs();
            return Status() == kExternalError;
        },
        15000))
        << "never gave up";
    const double silence = NowMs() - lastReset;
    EXPECT_GT(silence, 4790.0);
    EXPECT_LE(silence, 6450.0);
    EXPECT_FALSE(dlg.m_transfer.m_bLoading);
    EXPECT_FALSE(dlg.m_bFileReady);
    EXPECT_NE(dlg.m_strFilePath.Str(), L""); // kept: the next Load opens the box's name
    EXPECT_EQ(dlg.m_serial.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dlg.m_progress.m_nPos, 0);
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_EQ(dlg.m_strMessage, TextOf(TextId::ExternalError));
    // The thread has shown it once more as it ended; then it clears.
    ASSERT_TRUE(PumpUntil([&] { return Status().empty(); }, 5000));
}

TEST_F(LoadControlTest, WaitForASwitchedOffReceiverHasNoEnd) {
    ASSERT_TRUE(m_peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = LoadFile(L"wait.qpk");
    PumpFor(7000); // more than four watchdog ticks
    EXPECT_EQ(Status(), kWaiting);
    EXPECT_TRUE(dlg.m_transfer.m_bLoading);
    EXPECT_EQ(dlg.m_transfer.m_nWatchdog, -1);
    dlg.StopLoad();
    EXPECT_TRUE(ControlsEnabled());
}

// When the receiver's last frame and the watchdog's fourth tick fall
// together, whichever comes second finds the transfer ended.
TEST_F(LoadControlTest, TransferEndedByTheWatchdogIgnoresALateFinish) {
    ASSERT_TRUE(m_peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = LoadFile(L"late.qpk");
    dlg.m_transfer.m_nWatchdog = 3;
    SendMessageW(dlg.m_hWnd, WM_TIMER, 1, 0);
    EXPECT_EQ(dlg.m_strMessage, TextOf(TextId::ExternalError));
    ASSERT_TRUE(ControlsEnabled());
    dlg.m_transfer.End(LoadOutcome::Completed); // the receiver reported completion
    EXPECT_EQ(dlg.m_strMessage, TextOf(TextId::ExternalError));
    EXPECT_EQ(dlg.m_eLoadOutcome, LoadOutcome::ReceiverSilent);
    EXPECT_TRUE(dlg.m_bControlsEnabled);
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(LoadControlTest, TransferFinishedByTheReceiverIgnoresALateWatchdog) {
    ASSERT_TRUE(m_peer.Start(1, "capture 1000000"));
    CLoaderDlg& dlg = LoadFile(L"done.qpk");
    dlg.m_transfer.End(LoadOutcome::Completed); // the receiver reported completion
    ASSERT_TRUE(ControlsEnabled());
    dlg.m_transfer.m_nWatchdog = 3; // a tick already on its way
    SendMessageW(dlg.m_hWnd, WM_TIMER, 1, 0);
    EXPECT_EQ(dlg.m_strMessage, TextOf(TextId::TransferSucceeded));
    EXPECT_EQ(dlg.m_eLoadOutcome, LoadOutcome::Completed);
    EXPECT_TRUE(ControlsEnabled());
    dlg.StopLoad();
    EXPECT_TRUE(ControlsEnabled());
}

} // namespace
