// Message maps: a class lists the messages it handles between
// BEGIN_MESSAGE_MAP and END_MESSAGE_MAP; each entry turns the raw message
// into a typed call once, here. What a map does not handle goes to its base
// class's map, and in the end to the window's previous procedure.
#pragma once

#include "Gdi.h"
#include "Wnd.h"

#include <shellapi.h>

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    BOOL ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& lResult)        \
        override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    BOOL theClass::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,                \
                                        LRESULT& lResult) {                                        \
        typedef baseClass TheBaseClass;                                                            \
        (void)wParam;                                                                              \
        (void)lParam;

#define END_MESSAGE_MAP()                                                                          \
    return TheBaseClass::ProcessWindowMessage(message, wParam, lParam, lResult);                   \
    }

// void OnPaint()
#define ON_WM_PAINT()                                                                              \
    if (message == WM_PAINT) {                                                                     \
        OnPaint();                                                                                 \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// BOOL OnEraseBkgnd(CDC* pDC)
#define ON_WM_ERASEBKGND()                                                                         \
    if (message == WM_ERASEBKGND) {                                                                \
        CDC eraseDC;                                                                               \
        eraseDC.Attach(reinterpret_cast<HDC>(wParam));                                             \
        lResult = OnEraseBkgnd(&eraseDC);                                                          \
        eraseDC.Detach();                                                                          \
        return TRUE;                                                                               \
    }

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                                         \
    if (message == WM_SYSCOMMAND) {                                                                \
        OnSysCommand(static_cast<UINT>(wParam), lParam);                                           \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                                      \
    if (message == WM_QUERYDRAGICON) {                                                             \
        lResult = reinterpret_cast<LRESULT>(OnQueryDragIcon());                                    \
        return TRUE;                                                                               \
    }

// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                                                              \
    if (message == WM_TIMER) {                                                                     \
        OnTimer(static_cast<UINT_PTR>(wParam));                                                    \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// void OnDropFiles(HDROP hDropInfo)
#define ON_WM_DROPFILES()                                                                          \
    if (message == WM_DROPFILES) {                                                                 \
        OnDropFiles(reinterpret_cast<HDROP>(wParam));                                              \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// void OnWindowPosChanged(WINDOWPOS* lpwndpos)
#define ON_WM_WINDOWPOSCHANGED()                                                                   \
    if (message == WM_WINDOWPOSCHANGED) {                                                          \
        OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam));                                  \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// void OnWindowPosChanging(WINDOWPOS* lpwndpos)
#define ON_WM_WINDOWPOSCHANGING()                                                                  \
    if (message == WM_WINDOWPOSCHANGING) {                                                         \
        OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));                                 \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// void OnContextMenu(HWND hWnd, CPoint point): a right-click in hWnd, at
// point on the screen.
#define ON_WM_CONTEXTMENU()                                                                        \
    if (message == WM_CONTEXTMENU) {                                                               \
        OnContextMenu(reinterpret_cast<HWND>(wParam),                                              \
                      CPoint(GET_X_LPARAM_(lParam), GET_Y_LPARAM_(lParam)));                       \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }
#define GET_X_LPARAM_(lp) static_cast<int>(static_cast<short>(LOWORD(lp)))
#define GET_Y_LPARAM_(lp) static_cast<int>(static_cast<short>(HIWORD(lp)))

// BOOL OnQueryEndSession(): whether the session (a logoff, a shutdown) may end.
#define ON_WM_QUERYENDSESSION()                                                                    \
    if (message == WM_QUERYENDSESSION) {                                                           \
        lResult = OnQueryEndSession();                                                             \
        return TRUE;                                                                               \
    }

// void OnEndSession(BOOL bEnding): the session ends once it returns, unless
// bEnding is FALSE (it goes on after all).
#define ON_WM_ENDSESSION()                                                                         \
    if (message == WM_ENDSESSION) {                                                                \
        OnEndSession(static_cast<BOOL>(wParam));                                                   \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// LRESULT memberFxn(WPARAM wParam, LPARAM lParam): a message of the program's own.
#define ON_MESSAGE(msg, memberFxn)                                                                 \
    if (message == (msg)) {                                                                        \
        lResult = memberFxn(wParam, lParam);                                                       \
        return TRUE;                                                                               \
    }

// void memberFxn(): a button with this id was clicked.
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    if (message == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == BN_CLICKED) {         \
        memberFxn();                                                                               \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }

// void memberFxn(): the selection of the combo box with this id changed.
#define ON_CBN_SELCHANGE(id, memberFxn)                                                            \
    if (message == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == CBN_SELCHANGE) {      \
        memberFxn();                                                                               \
        lResult = 0;                                                                               \
        return TRUE;                                                                               \
    }
