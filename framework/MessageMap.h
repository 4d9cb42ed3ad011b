// Message maps: a class lists the messages it handles between
// BEGIN_MESSAGE_MAP and END_MESSAGE_MAP; each entry turns the raw message
// into a typed call once, here. What a map does not handle goes to its base
// class's map, and in the end to the window's previous procedure.
#pragma once

#include "Gdi.h"
#include "Wnd.h"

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
