/*
 * The constructor chooses between a bitmap and the target's own handles and keeps the choice in
 * m_bMemDC; the destructor reads it to copy the picture out or to let go of the handles, so pDC
 * must outlive this object.
 */
#include "OffscreenDC.h"

COffscreenDC::COffscreenDC(CDC* pDC) : m_pDC(pDC), m_bMemDC(!pDC->IsPrinting()) {
    if (m_bMemDC) {
        pDC->GetClipBox(&m_rect);
        CreateCompatibleDC(pDC);
        m_bitmap.CreateCompatibleBitmap(pDC, m_rect.Width(), m_rect.Height());
        m_selection.emplace(m_hDC, m_bitmap.m_hObject);
        // Drawing in the target's logical coordinates lands in the bitmap.
        SetWindowOrg(m_rect.left, m_rect.top);
    } else {
        m_bPrinting = pDC->m_bPrinting;
        m_hDC = pDC->m_hDC;
        m_hAttribDC = pDC->m_hAttribDC;
    }
}

COffscreenDC::~COffscreenDC() {
    if (m_bMemDC) {
        // The window origin set by the constructor lets source and target share the same
        // coordinates.
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left,
                      m_rect.top, SRCCOPY);
    } else {
        m_hDC = m_hAttribDC = nullptr; // borrowed: not ours to release
    }
}
