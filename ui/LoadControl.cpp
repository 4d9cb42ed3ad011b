// The user-interface side of a transfer: starting it, ending it (by the
// receiver, a file error, the silence watchdog or the user) and the thread
// that answers the receiver.
//
// Every end of a transfer runs on the user-interface thread (FinishLoad is
// carried there from the transfer thread), so two ends never overlap and the
// second one finds m_bTransferActive clear. The receive queue is cleared only
// when its consumer, the transfer thread, is not inside it: while that thread
// waits for FinishLoad to return, or once it has ended.
#include "LoaderDlg.h"

#include "framework/App.h"
#include "protocol/LoadThread.h"
#include "protocol/Texts.h"
#include "serial/LineSpeeds.h"

#include <cstdlib>

namespace {
const char* PortNameOfIndex(int port) {
    return port == 0 ? "COM1" : port == 1 ? "COM2" : "";
}
} // namespace

void CLoaderDlg::StartLoad() {
    // A thread still running its last steps would reset the file size of the
    // new transfer, and consumes from the queue that is about to be reused.
    WaitForTransferThread();

    ForgetThreadStatus();
    m_eLoadOutcome = LoadOutcome::Stopped;
    m_nSpeedIndex = m_portDlg.m_comboSpeed.GetCurSel();
    m_nWatchdog = -1;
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
            FailStart(LoadOutcome::FileUnreadable, TextOf(TextId::ChooseFile));
            UpdateData(FALSE); // the file name field empties
        }
    }
    if (!m_bFileReady)
        return;

    const int port = m_portDlg.m_nPort;
    if (!m_serial.Open(PortNameOfIndex(port), LineSpeedOfIndex(m_nSpeedIndex),
                       static_cast<std::uint16_t>(port + 1))) {
        FailStart(LoadOutcome::PortFailed, TextOf(TextId::InitFailed));
        return;
    }
    m_strMessage = TextOf(TextId::WaitingForDevice);
    ShowStatus(-1);
    m_pLink = &m_serial;
    SetTimer(kWatchdogTimer, kWatchdogPeriodMs);
    if (!m_bLoading) {
        m_bLoading = 1;
        ::ResetEvent(m_hTransferEnded);
        if (!AfxBeginThread(&CLoaderDlg::TransferThread, this, THREAD_PRIORITY_NORMAL, 0, 0))
            ::SetEvent(m_hTransferEnded);
    }
    m_bTransferActive = TRUE;
    ToggleControls();
    SetProgress(0);
}

// The window stays open for the user to act on the text (choose a file, free
// the port); in auto mode Stop and Exit then ends with this failure's status.
void CLoaderDlg::FailStart(LoadOutcome outcome, const char* text) {
    m_eLoadOutcome = outcome;
    m_strMessage = text;
    ShowStatus(3);
}

UINT __cdecl CLoaderDlg::TransferThread(LPVOID pParam) {
    auto* dlg = static_cast<CLoaderDlg*>(pParam);
    LoadThreadProc(dlg);
    if (dlg->m_pPendingMessage) // a text without a call after it
        dlg->RunOnUiThread([] {});
    ::SetEvent(dlg->m_hTransferEnded);
    return 0;
}

void CLoaderDlg::FinishLoad(LoadOutcome outcome) {
    RunOnUiThread([this, outcome] {
        if (!m_bTransferActive)
            return; // the watchdog or the user has ended it already
        m_eLoadOutcome = outcome;
        ForgetThreadStatus();
        SetProgress(0);
        if (outcome == LoadOutcome::Completed)
            m_strMessage = TextOf(TextId::TransferSucceeded);
        KillTimer(kWatchdogTimer);
        m_nWatchdog = -1;
        m_bFileReady = FALSE;
        m_strFilePath.Empty();
        UpdateData(FALSE);
        m_bLoading = 0;
        m_bTransferActive = FALSE;
        m_serial.Close();
        m_serial.m_QueueRead.Clear(); // the transfer thread waits in this call
        ToggleControls();
    });
}

void CLoaderDlg::StopLoad() {
    ForgetThreadStatus();
    KillTimer(kWatchdogTimer);
    m_nWatchdog = -1;
    m_bFileReady = FALSE;
    m_bControlsEnabled = FALSE;
    ToggleControls();
    UpdateData(FALSE);
    m_bTransferActive = FALSE;
    m_bLoading = 0;
    m_serial.Close();
    WaitForTransferThread();
    m_serial.m_QueueRead.Clear();
}

void CLoaderDlg::OnStopAndExit() {
    SetProgress(0);
    StopLoad();
    EndProgram();
}

void CLoaderDlg::OnWatchdogTick() {
    if (m_nWatchdog >= 0)
        ++m_nWatchdog;
    if (m_nWatchdog <= 3)
        return;
    KillTimer(kWatchdogTimer);
    m_nWatchdog = -1;
    SetProgress(0);
    UpdateData(FALSE);
    if (m_bTransferActive) {
        m_eLoadOutcome = LoadOutcome::ReceiverSilent;
        m_serial.Close(); // the queue is cleared by StopLoad, once the thread is out of it
        m_strMessage = TextOf(TextId::ExternalError);
        ShowStatus(3);
        StopLoad();
    }
}

std::wstring CLoaderDlg::GetFilePath() {
    std::wstring path;
    RunOnUiThread([this, &path] { path = m_strFilePath.Str(); });
    return path;
}

// On the transfer thread the text goes over with the thread's next call.
void CLoaderDlg::SetMessage(const char* text) {
    if (IsUiThread())
        ApplyThreadMessage(text);
    else
        m_pPendingMessage = text;
}

// The transfer thread's texts belong to the transfer it serves: once that
// has been ended here, the text of its end stays.
void CLoaderDlg::ApplyThreadMessage(const char* text) {
    if (m_bTransferActive)
        m_strMessage = text;
}

void CLoaderDlg::EndProgram() {
    RunOnUiThread([this] { std::exit(m_bAutoMode ? ExitStatusOf(m_eLoadOutcome) : 0); });
}

bool CLoaderDlg::IsTransferThreadRunning() const {
    return ::WaitForSingleObject(m_hTransferEnded, 0) != WAIT_OBJECT_0;
}

void CLoaderDlg::WaitForTransferThread() {
    // Only sent messages are carried out meanwhile: the thread's requests to
    // the screen. Input and timers wait in the queue.
    while (::MsgWaitForMultipleObjects(1, &m_hTransferEnded, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
