// The port settings panel: a small modeless dialog behind the main window's
// right edge, holding the port (COM 1 or COM 2) and the speed list. Every
// change is written to the settings file at once. Once it has slid out it
// snaps to the main window's right edge and counts as docked there.
#pragma once

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/Gdi.h"
#include "framework/MessageMap.h"

class CPortSettingsDlg : public CDialog {
public:
    explicit CPortSettingsDlg(CWnd* pParent = nullptr);
    ~CPortSettingsDlg() override = default;

    BOOL PreTranslateMessage(MSG* pMsg) override; // swallows Escape

    CRect m_rcStart; // the window rectangle at start; its height counts
    BOOL m_bDocked;  // against the main window's right edge
    CComboBox m_comboSpeed;
    int m_nPort; // 0 = COM1, 1 = COM2; other stored values are kept

    // The snapping rule for a proposed position, given the parent's window
    // rectangle: may change pos->x and sets or clears m_bDocked.
    void SnapToParent(WINDOWPOS* pos, const CRect& rcParent);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnCom1();
    void OnCom2();
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    void OnSelchangeSpeed();
    DECLARE_MESSAGE_MAP()
};
