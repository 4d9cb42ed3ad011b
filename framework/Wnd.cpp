/*
 * Ties a CWnd to an existing window through a window property that holds the object's address and
 * a replaced window procedure. SubclassProc finds the object by that property; WindowProc then
 * tries the child's reflection, the message map and last the previous procedure. UnsubclassWindow
 * undoes both ties, on request, in the destructor or at WM_NCDESTROY.
 */
#include "Wnd.h"

#include "Text.h"

#include <shellapi.h>

namespace {
const wchar_t kObjectProperty[] = L"QpkLoader.CWnd";
}

CWnd::~CWnd() {
    UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    return static_cast<CWnd*>(::GetPropW(hWnd, kObjectProperty));
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // One window per object and one object per window: a second tie would overwrite the saved
    // procedure or the property.
    if (m_hWnd || !::IsWindow(hWnd) || FromHandlePermanent(hWnd))
        return FALSE;
    m_hWnd = hWnd;
    ::SetPropW(hWnd, kObjectProperty, this);
    // m_hWnd and the property are in place here, but messages still go to the old procedure and
    // m_pfnSuper is not yet set.
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND hWnd = m_hWnd;
    if (!hWnd)
        return nullptr;
    if (m_pfnSuper)
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::RemovePropW(hWnd, kObjectProperty);
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::ProcessWindowMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return FALSE;
}

LRESULT CWnd::Default() {
    // Set by WindowProc while a message is being handled, so Default may be called only from
    // within a handler.
    const MSG* msg = m_pCurrentMessage;
    return ::CallWindowProcW(m_pfnSuper, m_hWnd, msg->message, msg->wParam, msg->lParam);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) {
    return FALSE;
}

BOOL CWnd::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Owner-draw requests arrive at the parent; this offers them to the child's object first.
    // Without one, or if it declines, the parent's own map gets the message.
    if (message != WM_DRAWITEM)
        return FALSE;
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    CWnd* child = FromHandlePermanent(item->hwndItem);
    if (!child || !child->OnChildNotify(message, wParam, lParam, &result))
        return FALSE;
    // The answer to WM_DRAWITEM is TRUE, whatever the child stored in result.
    result = TRUE;
    return TRUE;
}

LRESULT CALLBACK CWnd::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(hWnd);
    if (!wnd)
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    return wnd->WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg = {};
    msg.hwnd = m_hWnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    const MSG* outer = m_pCurrentMessage; // messages nest: a handler may send more
    m_pCurrentMessage = &msg;
    LRESULT result = 0;
    if (!ReflectToChild(message, wParam, lParam, result) &&
        !ProcessWindowMessage(message, wParam, lParam, result))
        result = ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    // Lets Default in the outer handler pass on its own message again, not the nested one.
    m_pCurrentMessage = outer;
    // Done last, since the handlers and the previous procedure above still need m_hWnd and
    // m_pfnSuper.
    if (message == WM_NCDESTROY)
        UnsubclassWindow(); // the window is gone; the object stays, detached
    return result;
}

void CWnd::DragAcceptFiles(BOOL accept) {
    ::DragAcceptFiles(m_hWnd, accept);
}

void CWnd::SetWindowText(const char* text) {
    ::SetWindowTextW(m_hWnd, Widen(text).c_str());
}

CString CWnd::GetWindowText() const {
    return CString(Narrow(WindowTextOf(m_hWnd).c_str()));
}
