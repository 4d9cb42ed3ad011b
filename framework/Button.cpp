/*
 * Changes a button's window style, reads its caption and turns a reflected WM_DRAWITEM into a
 * DrawItem call, leaving other notifications to CWnd.
 */
#include "Button.h"

#include "Text.h"

BOOL CButton::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    const DWORD style = GetStyle();
    // Removal comes first, so a bit named in both masks ends up set.
    const DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

void CButton::GetWindowText(CString& text) const {
    text = Narrow(WindowTextOf(m_hWnd).c_str());
}

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message != WM_DRAWITEM)
        return CWnd::OnChildNotify(message, wParam, lParam, pResult);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    // A caller that needs no result may pass null.
    if (pResult)
        *pResult = TRUE;
    return TRUE;
}
