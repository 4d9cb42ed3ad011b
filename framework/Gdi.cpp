/*
 * Pairs GDI handles with their release and passes text to the W drawing calls as UTF-16. Owned
 * handles end in DeleteObject or DeleteDC, while Detach lets go of those that belong elsewhere.
 * The three m_replaced members of CDC only borrow: each selection stores the handle it displaced
 * there, so the returned pointer lives as long as the CDC, but names another object after the next
 * selection of that kind.
 */
#include "Gdi.h"

#include "Text.h"

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    // Cleared even when the deletion fails, so the destructor won't try the same handle again.
    m_hObject = nullptr;
    return deleted;
}

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    DeleteObject();
    m_hObject = hObject;
    return hObject != nullptr;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ hObject = m_hObject;
    m_hObject = nullptr;
    return hObject;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int width, int height) {
    return Attach(::CreateCompatibleBitmap(pDC->m_hDC, width, height));
}

CDC::~CDC() {
    // Members are destroyed after this body, and their destructors would delete the borrowed
    // objects if the handles were still in them.
    m_replacedBitmap.Detach();
    m_replacedPen.Detach();
    m_replacedBrush.Detach();
    DeleteDC();
}

BOOL CDC::Attach(HDC hDC) {
    m_hDC = m_hAttribDC = hDC;
    return hDC != nullptr;
}

HDC CDC::Detach() {
    HDC hDC = m_hDC;
    m_hDC = m_hAttribDC = nullptr;
    return hDC;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    const BOOL deleted = ::DeleteDC(m_hDC);
    m_hDC = m_hAttribDC = nullptr;
    return deleted;
}

// A null pDC gives a memory DC compatible with the screen.
BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr));
}

// Undoing uses the same call: after old = SelectObject(&bmp), SelectObject(old) passes in
// m_replacedBitmap itself, so its handle must be read before Detach empties it. Attach would not
// do here, as it deletes the handle held before.
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    const HGDIOBJ selected = pBitmap->m_hObject; // may be the replaced one itself
    m_replacedBitmap.Detach();
    m_replacedBitmap.m_hObject = ::SelectObject(m_hDC, selected);
    return &m_replacedBitmap;
}

CPen* CDC::SelectObject(CPen* pPen) {
    const HGDIOBJ selected = pPen->m_hObject;
    m_replacedPen.Detach();
    m_replacedPen.m_hObject = ::SelectObject(m_hDC, selected);
    return &m_replacedPen;
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
    const HGDIOBJ selected = pBrush->m_hObject;
    m_replacedBrush.Detach();
    m_replacedBrush.m_hObject = ::SelectObject(m_hDC, selected);
    return &m_replacedBrush;
}

// An opaque ExtTextOutW with no characters just fills rect with the background colour, so no brush
// is needed.
void CDC::FillSolidRect(const RECT* rect, COLORREF color) {
    ::SetBkColor(m_hDC, color);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

CPoint CDC::MoveTo(int x, int y) {
    POINT old = {0, 0};
    ::MoveToEx(m_hDC, x, y, &old);
    return CPoint(old.x, old.y);
}

SIZE CDC::GetTextExtent(const CString& text) const {
    const std::wstring wide = Widen(text);
    SIZE size = {0, 0};
    ::GetTextExtentPoint32W(m_hAttribDC, wide.c_str(), static_cast<int>(wide.size()), &size);
    return size;
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
    const std::wstring wide = Widen(text);
    return ::TextOutW(m_hDC, x, y, wide.c_str(), static_cast<int>(wide.size()));
}

BOOL CDC::DrawState(CPoint pt, SIZE size, const CString& text, UINT state) {
    const std::wstring wide = Widen(text);
    return ::DrawStateW(m_hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(wide.c_str()),
                        static_cast<WPARAM>(wide.size()), pt.x, pt.y, size.cx, size.cy,
                        DST_PREFIXTEXT | state);
}

CPoint CDC::SetWindowOrg(int x, int y) {
    POINT old = {0, 0};
    ::SetWindowOrgEx(m_hDC, x, y, &old);
    return CPoint(old.x, old.y);
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
    const std::wstring wide = Widen(text);
    return ::DrawTextW(m_hDC, wide.c_str(), static_cast<int>(wide.size()), rect, format);
}

CPaintDC::CPaintDC(HWND hWnd) : m_ps(), m_hWnd(hWnd) {
    Attach(::BeginPaint(hWnd, &m_ps));
}

// Runs before ~CDC: with m_hDC null after Detach, the DeleteDC there returns at once and leaves
// alone a DC that came from BeginPaint.
CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    Detach(); // EndPaint released it
}
