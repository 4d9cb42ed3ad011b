// The platform's common controls that the program uses as they are.
#pragma once

#include "Text.h"
#include "Wnd.h"

// The progress bar; the ramp bar paints it itself.
class CProgressCtrl : public CWnd {};

// The combo box, with texts in code page 1254.
class CComboBox : public CWnd {
public:
    int GetCurSel() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)); }
    int SetCurSel(int nSelect) {
        // A negative index clears the selection: the control takes it as -1.
        const WPARAM index = nSelect >= 0 ? static_cast<WPARAM>(nSelect) : ~WPARAM{0};
        return static_cast<int>(::SendMessageW(m_hWnd, CB_SETCURSEL, index, 0));
    }
    int AddString(const char* text) {
        return static_cast<int>(
            ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str())));
    }
    int GetCount() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)); }
};
