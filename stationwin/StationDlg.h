// The station window: one firmware file, one speed, and a tile for each port
// (up to 16), each tile a station line (station/StationLine.h) that loads
// receiver after receiver until it is stopped. The transfer threads only
// post a wake to the window; everything else runs on the user-interface
// thread, the watchdogs from its timer.
#pragma once

#include "ResultsLog.h"
#include "StationCommandLine.h"
#include "Tile.h"
#include "controls/OvalButton.h"
#include "framework/Dialog.h"
#include "framework/MessageMap.h"
#include "station/StationLine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CStationDlg;

// One tile: its controls and, while it runs, its line.
class CTile : private IStationLineEvents {
public:
    CTile(CStationDlg& dlg, std::size_t index) : m_dlg(dlg), m_nIndex(index) {}
    ~CTile();
    CTileControls m_controls;
    std::string m_port; // as chosen
    std::unique_ptr<CStationLine> m_line;
    int m_nLoaded = 0;
    int m_nFailed = 0;
    bool m_bEverStarted = false; // in this window's life
    bool m_bOpened = false;      // its port opened at least once since

    bool Running() const { return m_line && m_line->Running(); }
    IStationLineEvents& Events() { return *this; }

private:
    void Waiting() override;
    void Unavailable(Unavailability kind, const std::string& why) override;
    std::string HeldBack() override;
    void Started(double) override {} // the started text that follows shows it
    void Text(TextId text) override;
    void UnitEnded(const UnitResult& result, const DeviceTally& tally, double nowSec) override;
    void Stopped() override;

    CStationDlg& m_dlg;
    const std::size_t m_nIndex;
    bool m_bShowingEnd = false; // the last unit's end stays until a receiver starts
};

class CStationDlg : public CDialog, private IWaker {
public:
    explicit CStationDlg(StationCommandLine commandLine, CWnd* pParent = nullptr);
    ~CStationDlg() override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // A file for every tile; refused while a tile runs. Its reachable part
    // is read once and served from memory.
    bool ChooseFile(const std::wstring& path);
    bool AnyRunning() const;
    // A receiver is being loaded on a tile.
    bool AnyMidLoad() const;
    void StartTile(std::size_t i);
    void StopTile(std::size_t i);
    void StartAll();
    void StopAll();
    bool AddTile(const std::string& port);
    bool RemoveTile();
    // The status line above the tiles (code page 1254).
    void ShowStatus(const char* text);
    // A unit ended on tile i: the results log and the exit status.
    void RecordUnit(const CTile& tile, const UnitResult& result);
    // The results log cannot take the record of another unit now.
    bool LogHoldsBack() const { return m_log && m_log->Full(); }
    void TileStopped();
    double Now() const;
    // Why a run for automation did not begin (for its standard error, as a
    // wrong command line is said); empty when it began.
    const std::string& Refusal() const { return m_refusal; }
    // The tooltip of the header, which holds the file's whole path.
    HWND HeaderTip() const { return m_hTip; }
    // What the end of the session does once the run is ended: the program
    // ends there with the run's status, as Windows ends it anyway once the
    // message is answered.
    void OnSessionEnded(std::function<void(int status)> then) { m_sessionEnded = std::move(then); }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {} // Enter starts nothing
    void OnCancel() override;
    void OnTimer(UINT_PTR nIDEvent);
    void OnDropFiles(HDROP hDropInfo);
    void OnBrowse();
    void OnSpeedChanged();
    void OnAddTile();
    void OnRemoveTile() { RemoveTile(); }
    LRESULT OnWake(WPARAM, LPARAM);
    LRESULT OnLogFailed(WPARAM, LPARAM);
    BOOL OnQueryEndSession();
    void OnEndSession(BOOL bEnding);
    LRESULT OnDpiChanged(WPARAM wParam, LPARAM lParam);
    bool OnTileCommand(WPARAM wParam);
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT_PTR kWatchdogTimerId = 1;
    void Wake() override;
    void PercentChanged() override { Wake(); }

    void CreateHeader();
    // Fonts and sizes for the window's DPI now, and the layout again.
    void ApplyDpi(UINT dpi);
    void LayOut();
    // The header line, the file's name shortened to fit, and its tooltip.
    void ShowHeader();
    void ShowLog();
    void SaveSettings();
    void EndRun(bool sessionEnding);
    void UpdateIdleControls();
    void OnTilePortChanged(std::size_t i);
    int ExitStatus() const;

    const StationCommandLine m_commandLine;
    UINT m_nDpi = 0;
    HFONT m_hFont = nullptr;        // the window's, at m_nDpi
    HFONT m_hPercentFont = nullptr; // the bars' percent, at m_nDpi
    TileGeometry m_tileGeometry;
    HWND m_hTip = nullptr;
    HICON m_hIcon = nullptr;
    CWnd m_header;
    CWnd m_status;
    CWnd m_logLine;
    CWnd m_speedLabel;
    CComboBox m_speed;
    COvalButton m_btnBrowse;
    COvalButton m_btnStartAll;
    COvalButton m_btnStopAll;
    COvalButton m_btnAdd;
    COvalButton m_btnRemove;
    std::vector<std::string> m_systemPorts; // as the system lists them, sorted
    std::vector<std::string> m_ports;       // those and the ports named, sorted
    unsigned m_nBaud = 0;
    std::wstring m_filePath;
    std::int64_t m_nFileSize = 0;
    OpenedImage m_image; // served by every tile; replaced only while all are stopped
    std::string m_sha256;
    std::unique_ptr<CResultsLog> m_log;
    std::string m_refusal;
    std::function<void(int)> m_sessionEnded;
    std::vector<int> m_failureOrder; // exit statuses of failed units, as they ended
    bool m_bAnyLoaded = false;
    std::size_t m_nUnwritten = 0; // records the log could not take by the end
    bool m_bTimerOn = false;
    bool m_bAsking = false; // the close's question is open
    std::atomic<bool> m_bWakePosted{false};
    const double m_startSec;
    std::vector<std::unique_ptr<CTile>> m_tiles; // last: their lines go first
};
