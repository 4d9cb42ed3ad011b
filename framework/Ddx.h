// Data exchange between a dialog's members and its controls.
#pragma once

#include "String.h"
#include "Wnd.h"

struct CDataExchange {
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate; // TRUE: controls to members
    CWnd* m_pDlgWnd;
};

// Attaches rControl to the control nIDC at the first exchange (subclassing,
// which calls its PreSubclassWindow).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// The control's text (code page 1254 in the member).
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// The control's text as it stands (a file name in any language).
void DDX_Text(CDataExchange* pDX, int nIDC, CStringW& value);
// The radio group that starts at nIDC: the index of the checked button, -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
