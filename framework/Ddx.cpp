/*
 * Moves values between a dialog's controls and its members. m_bSaveAndValidate chooses the
 * direction for texts and radio groups; DDX_Control ignores it and only attaches. The controls are
 * looked up by id in m_pDlgWnd, so its window must exist first.
 */
#include "Ddx.h"

#include "Text.h"

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // UpdateData runs the exchange again and again; a control already attached is skipped.
    if (!rControl.m_hWnd)
        rControl.SubclassWindow(::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC));
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND hControl = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = Narrow(WindowTextOf(hControl).c_str());
    else
        ::SetWindowTextW(hControl, Widen(value).c_str());
}

void DDX_Text(CDataExchange* pDX, int nIDC, CStringW& value) {
    HWND hControl = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = WindowTextOf(hControl);
    else
        ::SetWindowTextW(hControl, value);
}

namespace {

bool IsRadioButton(HWND hWnd) {
    wchar_t className[16] = {};
    ::GetClassNameW(hWnd, className, 16);
    // The class is checked as well, because other window classes give these low style bits their
    // own meanings.
    const LONG type = ::GetWindowLongW(hWnd, GWL_STYLE) & BS_TYPEMASK;
    return lstrcmpiW(className, L"Button") == 0 &&
           (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

} // namespace

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    HWND hButton = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = -1;
    // The group runs from nIDC to the next control that starts a group; the
    // index counts its radio buttons.
    int index = 0;
    for (HWND first = hButton; hButton; hButton = ::GetWindow(hButton, GW_HWNDNEXT)) {
        // The first button normally carries WS_GROUP itself, so it is exempt.
        if (hButton != first && (::GetWindowLongW(hButton, GWL_STYLE) & WS_GROUP))
            break;
        // Other controls don't count: radio, label, radio gives indexes 0 and 1.
        if (!IsRadioButton(hButton))
            continue;
        if (pDX->m_bSaveAndValidate) {
            if (::SendMessageW(hButton, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else {
            ::SendMessageW(hButton, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}
