// CButton: the platform's push button. An owner-drawn button paints itself in
// DrawItem, which the parent's WM_DRAWITEM reaches by reflection.
#pragma once

#include "Gdi.h"
#include "Wnd.h"

class CButton : public CWnd {
public:
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    // flags: extra SWP_ flags; when not 0 the frame is told of the change.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) {
        ::SendMessageW(m_hWnd, BM_SETSTYLE, style, redraw);
    }
    void GetWindowText(CString& text) const;

    // Paints an owner-drawn button; the plain button has nothing to paint.
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);

protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};
