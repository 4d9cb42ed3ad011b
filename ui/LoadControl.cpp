// The window's side of a load: starting it, the events of the transfer
// (protocol/Transfer.h) on the screen, stopping it, and timer 1, which drives
// the transfer's watchdog.
//
// The transfer decides how a load ends (the first end wins); the window
// shows every end the same way (FinishLoad). The user-interface thread never
// waits for the transfer thread without carrying out what that thread asks
// of the screen meanwhile (WaitForTransferThread).
#include "LoaderDlg.h"

#include "framework/App.h"
#include "protocol/Texts.h"
#include "serial/LineSpeeds.h"

#include <cstdlib>

namespace {
const char* PortNameOfIndex(int port) {
    return port == 0 ? "COM1" : port == 1 ? "COM2" : "";
}

// The chosen file as the transfer reads it. Others may read it but not write
// it while it is open: a file rewritten in place mid-transfer would send the
// receiver a mix of old and new bytes.
class CChosenFirmware : public IFirmwareFile {
public:
    bool Open(const std::wstring& path) {
        return m_file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
    }
    bool ReadBlock(std::int32_t offset, std::uint8_t* buffer, std::int32_t n) override {
        return m_file.Seek(offset, CFile::begin) == offset &&
               m_file.Read(buffer, static_cast<UINT>(n)) == static_cast<UINT>(n);
    }

private:
    CFile m_file;
};

// Opens the file by its name on the transfer thread, which shows "Error :
// File open error." itself when it does not open.
FirmwareOpener OpenChosenFirmware(std::wstring path) {
    return [path]() -> std::unique_ptr<IFirmwareFile> {
        auto file = std::make_unique<CChosenFirmware>();
        if (!file->Open(path))
            return nullptr;
        return file;
    };
}
} // namespace

void CLoaderDlg::StartLoad() {
    // A thread still running its last steps would reset the file size of the
    // new transfer, and consumes from the queue that is about to be reused.
    WaitForTransferThread();

    m_eLoadOutcome = LoadOutcome::Stopped;
    m_nSpeedIndex = m_portDlg.m_comboSpeed.GetCurSel();
    if (m_bPanelShown) {
        m_bPanelShown = false;
        m_nPanelSlide = 0;
        SetTimer(kPanelSlideTimer, kFastTimerMs);
    }
    if (!m_bFileReady) {
        if (m_file.Open(m_strFileName, CFile::modeRead)) {
            m_strFilePath = m_strFileName;
            TakeChosenFile();
        } else {
            m_strFileName.Empty();
            FailStart(LoadOutcome::FileUnreadable, TextId::ChooseFile);
            UpdateData(FALSE); // the file name field empties
        }
    }
    if (!m_bFileReady)
        return;

    const int port = m_portDlg.m_nPort;
    if (!m_serial.Open(PortNameOfIndex(port), LineSpeedOfIndex(m_nSpeedIndex),
                       static_cast<std::uint16_t>(port + 1))) {
        FailStart(LoadOutcome::PortFailed, TextId::InitFailed);
        return;
    }
    m_strMessage = TextOf(TextId::WaitingForDevice);
    ShowStatus(kStatusLasting);
    SetTimer(kWatchdogTimer, kWatchdogPeriodMs);
    ::ResetEvent(m_hTransferEnded.Get());
    if (!m_transfer.Start(m_serial, OpenChosenFirmware(m_strFilePath.Str()))) {
        ::SetEvent(m_hTransferEnded.Get());
        KillTimer(kWatchdogTimer);
        m_serial.Close();
        FailStart(LoadOutcome::PortFailed, TextId::InitFailed);
        return;
    }
    ToggleControls();
    SetProgress(0);
}

// The window stays open for the user to act on the text (choose a file, free
// the port); in auto mode Stop and Exit then ends with this failure's status.
void CLoaderDlg::FailStart(LoadOutcome outcome, TextId text) {
    m_eLoadOutcome = outcome;
    m_strMessage = TextOf(text);
    ShowStatus(kStatusShortWhile);
}

void CLoaderDlg::OnStatus(std::optional<TextId> text, int duration) {
    RunOnUiThread([this, text, duration] {
        if (text)
            m_strMessage = TextOf(*text);
        ShowMessage(duration);
    });
}

void CLoaderDlg::OnProgress(int percent) {
    if (!IsUiThread() && percent == m_nProgressShown.load())
        return;
    RunOnUiThread([this, percent] { SetProgress(percent); });
}

void CLoaderDlg::FinishLoad(LoadOutcome outcome) {
    RunOnUiThread([this, outcome] {
        m_eLoadOutcome = outcome;
        // The end's text stands from here; the transfer thread shows it as it ends.
        if (const std::optional<TextId> text = EndTextOf(outcome))
            m_strMessage = TextOf(*text);
        // A load that ended by itself (completion, a file error) has used its
        // file: the next Load takes the name in the file name field. After
        // the watchdog or a stop the path stays.
        if (outcome != LoadOutcome::ReceiverSilent && outcome != LoadOutcome::Stopped)
            m_strFilePath.Empty();
        ReturnToIdle();
    });
}

void CLoaderDlg::OnThreadEnd(LoadOutcome) {
    if (m_bAutoMode)
        EndProgram();
    ::SetEvent(m_hTransferEnded.Get());
}

void CLoaderDlg::ReturnToIdle() {
    KillTimer(kWatchdogTimer);
    m_bFileReady = FALSE;
    m_bControlsEnabled = FALSE;
    ToggleControls();
    UpdateData(FALSE);
}

void CLoaderDlg::StopLoad() {
    m_transfer.End(LoadOutcome::Stopped);
    ReturnToIdle(); // also with no load on
    WaitForTransferThread();
}

void CLoaderDlg::OnStopAndExit() {
    SetProgress(0);
    StopLoad();
    EndProgram();
}

void CLoaderDlg::OnWatchdogTick() {
    if (m_transfer.TickWatchdog())
        StopLoad(); // the transfer thread's last steps, before the tick returns
}

void CLoaderDlg::EndProgram() {
    RunOnUiThread([this] { std::exit(m_bAutoMode ? ExitStatusOf(m_eLoadOutcome) : 0); });
}

bool CLoaderDlg::IsTransferThreadRunning() const {
    return ::WaitForSingleObject(m_hTransferEnded.Get(), 0) != WAIT_OBJECT_0;
}

void CLoaderDlg::WaitForTransferThread() {
    // Only sent messages are carried out meanwhile: the thread's requests to
    // the screen. Input and timers wait in the queue.
    const HANDLE ended = m_hTransferEnded.Get();
    while (::MsgWaitForMultipleObjects(1, &ended, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
