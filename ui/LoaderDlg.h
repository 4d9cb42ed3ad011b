// The loader's main window: a fixed dialog that owns all state of the user
// interface and of a transfer. The transfer thread works on its members
// directly; whatever it asks of the screen runs on the user-interface thread
// (a private message sent to the window) and returns once done, so the
// strings and controls are only ever touched by the user-interface thread.
#pragma once

#include "controls/OvalButton.h"
#include "controls/RampProgressCtrl.h"
#include "framework/Dialog.h"
#include "framework/File.h"
#include "framework/Gdi.h"
#include "framework/MessageMap.h"
#include "protocol/FirmwareFile.h"
#include "protocol/LoadOutcome.h"
#include "serial/SerialPort.h"
#include "settings/PortSettingsDlg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Timers of the main window.
enum : UINT_PTR { kWatchdogTimer = 1, kPanelSlideTimer = 2, kStatusTimer = 3 };
constexpr UINT kWatchdogPeriodMs = 1600;
constexpr UINT kFastTimerMs = 1; // the platform raises it to its minimum (10 ms)
constexpr int kPanelTopOffset = 20;
constexpr int kPanelSlideStep = 20;

// A dropped file counts when the first dot of its name is followed by Q, P, K
// in either case; the name is what follows the last backslash.
bool IsQpkFileName(const wchar_t* path);

class CLoaderDlg : public CDialog {
public:
    explicit CLoaderDlg(const CStringW& strArgument, CWnd* pParent = nullptr);
    ~CLoaderDlg() override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Called on either thread; carried out on the user-interface thread.
    void ShowStatus(int nDuration);
    void SetProgress(int nPercent);
    void ToggleControls();
    void FinishLoad(LoadOutcome outcome);
    // The transfer thread's view of the rest of the dialog.
    std::wstring GetFilePath();
    bool OpenFirmware(CFirmwareFile& file) { return file.Open(GetFilePath().c_str()); }
    void BlockServed(std::int32_t, std::int32_t) {} // the bar shows the offset
    void SetMessage(const char* text);
    // Ends the process: in auto mode with the status of how the load ended,
    // else with 0.
    void EndProgram();

    // Load control, on the user-interface thread.
    void StartLoad();
    void StopLoad();
    void OnStopAndExit();

    // One step of the panel slide: TRUE when the slide is finished.
    BOOL SlidePanel(CWnd* pPanel, CRect rcPanel);

    // The members, in this order.
    std::atomic<std::int32_t> m_bLoading{0};
    BOOL m_bTransferActive = FALSE;
    std::int32_t m_bAutoMode;
    bool m_bPanelShown;
    CRect m_rcPanel;
    int m_nPanelSlide;
    CRect m_rcWindow;
    CPoint m_ptLastPos;
    CPortSettingsDlg m_portDlg;
    CRampProgressCtrl m_progress;
    COvalButton m_btnPortSettings;
    COvalButton m_btnStopExit;
    COvalButton m_btnBrowse;
    COvalButton m_btnLoad;
    CString m_strStatus;
    // File names in UTF-16 from where they come in (drop, Browse, command
    // line) to where they are opened, so that any language's letters load.
    CStringW m_strFileName;
    CStringW m_strFilePath;
    BOOL m_bFileReady;
    std::atomic<std::int64_t> m_nFileSize{0};
    CSerialPort m_serial;
    CSerialPort* m_pLink = nullptr;
    BOOL m_bControlsEnabled = TRUE;
    CFile m_file;
    std::atomic<std::int32_t> m_nWatchdog{0};
    int m_nSpeedIndex = -1;
    CString m_strMessage;
    int m_nStatusTicks = 0;
    HICON m_hIcon;
    // How the last load ended, or why it could not start (user-interface
    // thread only); a load that runs counts as stopped until something else
    // ends it.
    LoadOutcome m_eLoadOutcome = LoadOutcome::Stopped;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Ending the dialog ends a running transfer first.
    void OnOK() override;
    // Closing the window (Alt-F4, a task manager: the dialog manager turns
    // WM_CLOSE into Cancel) is Stop and Exit, exit status included.
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void BrowseForFile();
    void OnTimer(UINT_PTR nIDEvent);
    void OnPortSettings();
    void OnDropFiles(HDROP hDropInfo);
    void OnWindowPosChanged(WINDOWPOS* lpwndpos);
    void OnContextMenu(HWND hWnd, CPoint point);
    LRESULT OnRunOnUiThread(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    void OnWatchdogTick();
    // A load that could not start.
    void FailStart(LoadOutcome outcome, const char* text);
    void OnStatusTick();
    void ShowAboutBox();
    // The common end of choosing a file: m_nFileSize from the file system's
    // status of m_strFilePath (0 when it has none), m_file closed, the file
    // ready.
    void TakeChosenFile();
    // The selection step for a dropped or browsed path: the path is chosen
    // whether or not it opens.
    void SelectDroppedOrBrowsed(const CStringW& path, bool bReportOpenFailure);
    bool IsUiThread() const { return ::GetCurrentThreadId() == m_nUiThreadId; }
    void RunOnUiThread(const std::function<void()>& action);
    void ApplyThreadMessage(const char* text);
    void ForgetThreadStatus() { m_pShownThreadText = nullptr; }
    bool IsTransferThreadRunning() const;
    // Waits for the transfer thread to end, carrying out meanwhile what it
    // asks of the screen.
    void WaitForTransferThread();
    static UINT __cdecl TransferThread(LPVOID pParam);

    DWORD m_nUiThreadId = 0;
    HANDLE m_hTransferEnded; // set while no transfer thread runs

    // The transfer thread repeats the same lasting text and percent with
    // every block. A repeat that would change nothing on the screen is not
    // carried across: under Wine each crossing costs about a millisecond.
    // - m_pPendingMessage (transfer thread only): its text, carried over with
    //   its next call;
    // - m_pAppliedThreadText (user-interface thread only): that text, while
    //   the call that carried it runs;
    // - m_pShownThreadText: the transfer thread's text that the status line
    //   shows lastingly now, as m_strMessage, or null;
    // - m_nProgressShown: the bar's position.
    const char* m_pPendingMessage = nullptr;
    const char* m_pAppliedThreadText = nullptr;
    std::atomic<const char*> m_pShownThreadText{nullptr};
    std::atomic<int> m_nProgressShown{0};
};
