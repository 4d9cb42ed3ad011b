// The loader's main window: a fixed dialog that owns all state of the user
// interface and hosts the transfer (protocol/Transfer.h). The transfer's
// events that come on its thread are carried over to the user-interface
// thread by one route (RunOnUiThread: a private message sent to the window)
// and return once done, so the strings and controls are only ever touched by
// the user-interface thread.
#pragma once

#include "base/win32/Handle.h"
#include "controls/OvalButton.h"
#include "controls/RampProgressCtrl.h"
#include "framework/Dialog.h"
#include "framework/File.h"
#include "framework/Gdi.h"
#include "framework/MessageMap.h"
#include "protocol/LoadOutcome.h"
#include "protocol/Transfer.h"
#include "serial/win32/SerialPort.h"
#include "settings/PortSettingsDlg.h"
#include "ui/QpkFileName.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Timers of the main window.
enum : UINT_PTR { kWatchdogTimer = 1, kPanelSlideTimer = 2, kStatusTimer = 3 };
constexpr UINT kFastTimerMs = 1; // the platform raises it to its minimum (10 ms)
constexpr int kPanelTopOffset = 20;
constexpr int kPanelSlideStep = 20;

class CLoaderDlg : public CDialog, private ITransferEvents {
public:
    explicit CLoaderDlg(const CStringW& strArgument, CWnd* pParent = nullptr);
    ~CLoaderDlg() override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // On the user-interface thread. ShowStatus shows m_strMessage, a text of
    // the window's own: over the load's started text, the load shows that
    // again at the receiver's next request.
    void ShowStatus(int nDuration);
    void SetProgress(int nPercent);
    void ToggleControls();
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
    CSerialPort m_serial;
    // The load: m_bLoading, m_nWatchdog and m_nFileSize (set as the file is
    // chosen) are its. After m_serial, its line: it goes first.
    CTransfer m_transfer{*this};
    BOOL m_bControlsEnabled = TRUE;
    CFile m_file;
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
    // The transfer's events (ITransferEvents), from its thread or, for an end,
    // from the thread that ended the load.
    void OnReceiverStarted() override {} // the started text that follows shows it
    void OnStatus(std::optional<TextId> text, int duration) override;
    void OnProgress(int percent) override;
    void OnBlockServed(std::int32_t, std::int32_t) override {} // the bar shows the offset
    void OnFinished(LoadOutcome outcome) override { FinishLoad(outcome); }
    void OnThreadEnd(LoadOutcome outcome) override;

    // The window's side of every end of a load, whoever ended it (the
    // receiver, a file error, the watchdog, the user): back to idle.
    void FinishLoad(LoadOutcome outcome);
    void OnWatchdogTick();
    // Shows m_strMessage, the transfer's text, for nDuration.
    void ShowMessage(int nDuration);
    // A load that could not start.
    void FailStart(LoadOutcome outcome, TextId text);
    // After a load, and at a stop: no watchdog, the file to be opened again by
    // the next Load, the controls enabled.
    void ReturnToIdle();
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
    // The one route from another thread to the screen: runs action on the
    // user-interface thread and returns once it has run there.
    void RunOnUiThread(const std::function<void()>& action);
    bool IsTransferThreadRunning() const;
    // Waits for the transfer thread to end, carrying out meanwhile what it
    // asks of the screen.
    void WaitForTransferThread();

    DWORD m_nUiThreadId = 0;
    CHandle m_hTransferEnded; // set while no transfer thread runs

    // The transfer repeats the same percent with every block. A repeat that
    // would not move the bar (m_nProgressShown) is not carried across: under
    // Wine each crossing costs about a millisecond.
    std::atomic<int> m_nProgressShown{0};
};
