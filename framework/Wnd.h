// CWnd: a C++ object attached to a window. Subclassing routes the window's
// messages to the object's message map first; what the map does not handle
// goes on to the window's previous procedure. The window keeps the address
// of its object in a window property, the one place where a window handle
// is mapped to its object.
#pragma once

#include <windows.h>

class CWnd {
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandlePermanent(HWND hWnd);

    BOOL SubclassWindow(HWND hWnd);
    HWND UnsubclassWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }

protected:
    // Called once the window is attached, before its first message here.
    virtual void PreSubclassWindow() {}
    // The message map: TRUE when handled, with the result in result.
    virtual BOOL ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The previous procedure's handling of the message being processed.
    LRESULT Default();
    // A notification that this window's parent received about this window
    // (WM_DRAWITEM) comes back here first: TRUE when handled.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    static BOOL ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    WNDPROC m_pfnSuper = nullptr;
    const MSG* m_pCurrentMessage = nullptr;
};
