// An object selected into a device context for one scope: what it replaced is
// selected again when the scope ends, so that the object can be deleted and
// the context released with its own objects in it. Declare it after the
// object it selects: it goes first.
#pragma once

#include <windows.h>

class CGdiSelection {
public:
    CGdiSelection(HDC dc, HGDIOBJ object) : m_dc(dc), m_replaced(::SelectObject(dc, object)) {}
    ~CGdiSelection() {
        if (m_replaced && m_replaced != HGDI_ERROR)
            ::SelectObject(m_dc, m_replaced);
    }
    CGdiSelection(const CGdiSelection&) = delete;
    CGdiSelection& operator=(const CGdiSelection&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_replaced;
};
