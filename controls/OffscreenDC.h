// Draws into an off-screen bitmap as large as the target's clip box and puts
// the picture on the target in one BitBlt when it goes, so that painting in
// several steps never flickers. On a printing context it draws straight to
// the target instead. It lives on the stack for one painting.
#pragma once

#include "framework/Gdi.h"

class COffscreenDC : public CDC {
public:
    explicit COffscreenDC(CDC* pDC);
    ~COffscreenDC() override;

    CBitmap m_bitmap;
    CBitmap* m_pOldBitmap = nullptr;
    CDC* m_pDC;
    CRect m_rect;
    BOOL m_bMemDC;
};
