// CDialog: a dialog from a resource template, modal (DoModal, with our own
// message loop so that PreTranslateMessage sees every message first) or
// modeless (Create). Its messages go to the message map first, then to the
// dialog manager; OK and Cancel end it. While a modal loop runs, the messages
// of a modeless dialog shown beside it go through that dialog's own
// PreTranslateMessage and dialog keys (Tab, arrows, Space).
#pragma once

#include "Ddx.h"
#include "Wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    // Between the dialog's members and its controls: FALSE puts the members
    // into the controls, TRUE reads them back.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // TRUE when the message was dealt with and must go no further.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }

protected:
    virtual BOOL OnInitDialog(); // the first exchange; TRUE: focus to the first control
    virtual void OnOK();         // reads the controls back, then ends with IDOK
    virtual void OnCancel();     // ends with IDCANCEL
    virtual void DoDataExchange(CDataExchange* pDX);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when msg belongs to a modeless dialog of ours other than hDlg,
    // which then dealt with it.
    static BOOL PreTranslateForModeless(MSG* pMsg, HWND hDlg);
    HWND CreateFromTemplate(HWND hParent);

    bool m_bModal = false;
    bool m_bEnded = false;
    int m_nModalResult = -1;
};
