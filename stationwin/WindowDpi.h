// The DPI a window is drawn at, and the calls that take one, for a window
// that lays itself out per monitor. The per-monitor calls (Windows 10) are
// looked up at run time: where the system lacks them, every window has the
// system's DPI.
#pragma once

#include <windows.h>

constexpr UINT kDesignDpi = 96; // the DPI the window's sizes are given at

UINT DpiOfWindow(HWND hWnd);
// GetSystemMetrics at that DPI.
int SystemMetricForDpi(int index, UINT dpi);
// The window's outer rectangle around client rectangle rc, at that DPI.
void AdjustWindowRectForDpi(RECT& rc, DWORD style, DWORD exStyle, UINT dpi);
// The dialog manager leaves the window's size and its controls' fonts to
// the window when its DPI changes.
void LeaveDpiChangesToDialog(HWND dialog);

inline int ScaledToDpi(int atDesignDpi, UINT dpi) {
    return ::MulDiv(atDesignDpi, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}
