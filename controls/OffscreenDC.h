// Draws into an off-screen bitmap as large as the target's clip box and puts
// the picture on the target in one BitBlt when it goes, so that painting in
// several steps never flickers. On a printing context it draws straight to
// the target instead. It lives on the stack for one painting.
#pragma once

#include "base/win32/GdiSelection.h"
#include "framework/Gdi.h"

#include <optional>

class COffscreenDC : public CDC {
public:
    explicit COffscreenDC(CDC* pDC);
    ~COffscreenDC() override;

    CBitmap m_bitmap;
    // The bitmap in this DC while it draws; the DC's own goes back before the
    // bitmap is deleted. After m_bitmap: it goes first.
    std::optional<CGdiSelection> m_selection;
    CDC* m_pDC;
    CRect m_rect;
    BOOL m_bMemDC;
};
