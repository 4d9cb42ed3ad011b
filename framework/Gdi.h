// Device contexts and drawing objects. Each object owns its handle and
// deletes it when it goes; copying is deleted, since a copy would delete
// twice. A selection is undone by selecting the returned object back.
#pragma once

#include "String.h"

#include <windows.h>

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rc) : RECT(rc) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int px, int py) : POINT{px, py} {}
};

class CGdiObject {
public:
    HGDIOBJ m_hObject = nullptr;

    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    BOOL DeleteObject();
    BOOL Attach(HGDIOBJ hObject); // takes ownership
    HGDIOBJ Detach();             // gives it up
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color) {
        return Attach(::CreatePen(style, width, color));
    }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CRgn : public CGdiObject {
public:
    BOOL CreateEllipticRgn(int x1, int y1, int x2, int y2) {
        return Attach(::CreateEllipticRgn(x1, y1, x2, y2));
    }
    BOOL CreateEllipticRgnIndirect(const RECT* rect) {
        return Attach(::CreateEllipticRgnIndirect(rect));
    }
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2) {
        return Attach(::CreateRectRgn(x1, y1, x2, y2));
    }
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
};

class CDC;

class CBitmap : public CGdiObject {
public:
    BOOL CreateCompatibleBitmap(CDC* pDC, int width, int height);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CDC {
public:
    HDC m_hDC = nullptr;       // where drawing goes
    HDC m_hAttribDC = nullptr; // where attributes are read
    BOOL m_bPrinting = FALSE;

    CDC() = default;
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL Attach(HDC hDC); // takes ownership: the DC is deleted with this object
    HDC Detach();
    BOOL DeleteDC();
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL IsPrinting() const { return m_bPrinting; }

    BOOL CreateCompatibleDC(CDC* pDC);
    // Selects the bitmap and returns the one it replaced, held by this DC
    // until the next selection of a bitmap.
    CBitmap* SelectObject(CBitmap* pBitmap);
    // The same for pens and brushes.
    CPen* SelectObject(CPen* pPen);
    CBrush* SelectObject(CBrush* pBrush);
    // The replaced object comes back as a bare handle: stock objects have no owner.
    HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
    // nullptr removes the clip region; the DC keeps its own copy of pRgn.
    int SelectClipRgn(CRgn* pRgn) {
        return ::SelectClipRgn(m_hDC, pRgn ? static_cast<HRGN>(*pRgn) : nullptr);
    }

    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int savedDC) { return ::RestoreDC(m_hDC, savedDC); }

    int GetClipBox(LPRECT rect) const { return ::GetClipBox(m_hDC, rect); }
    CPoint SetWindowOrg(int x, int y);
    BOOL BitBlt(int x, int y, int width, int height, CDC* pSource, int xSource, int ySource,
                DWORD rop) {
        return ::BitBlt(m_hDC, x, y, width, height, pSource->m_hDC, xSource, ySource, rop);
    }
    void FillRect(const RECT* rect, CBrush* pBrush) { ::FillRect(m_hDC, rect, *pBrush); }
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int DrawText(const CString& text, LPRECT rect, UINT format);
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    BOOL SetPixelV(int x, int y, COLORREF color) { return ::SetPixelV(m_hDC, x, y, color); }
    // Leaves the background colour set to color.
    void FillSolidRect(const RECT* rect, COLORREF color);
    CPoint MoveTo(int x, int y);
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL Arc(const RECT* box, POINT start, POINT end) {
        return ::Arc(m_hDC, box->left, box->top, box->right, box->bottom, start.x, start.y, end.x,
                     end.y);
    }
    SIZE GetTextExtent(const CString& text) const;
    BOOL TextOut(int x, int y, const CString& text);
    // DrawStateW with DST_PREFIXTEXT and the given DSS_ state, no brush and no
    // callback; the text goes over in UTF-16, so that a disabled caption keeps
    // its Turkish letters whatever the system's ANSI code page.
    BOOL DrawState(CPoint pt, SIZE size, const CString& text, UINT state);

private:
    CBitmap m_replacedBitmap; // names the replaced bitmap; never owns it
    CPen m_replacedPen;       // likewise
    CBrush m_replacedBrush;   // likewise
};

// Painting a window between BeginPaint and EndPaint.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(HWND hWnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps;

private:
    HWND m_hWnd;
};
