// Program texts are single-byte strings in code page 1254 (Turkish); windows
// get them as UTF-16 through the W calls, so they show right whatever the
// system's own code page is.
#pragma once

#include <string>
#include <windows.h>

constexpr UINT kProgramCodePage = 1254;

std::wstring Widen(const char* text, UINT codePage = kProgramCodePage);
std::string Narrow(const wchar_t* text, UINT codePage = kProgramCodePage);

// A window's text as it stands, in UTF-16.
std::wstring WindowTextOf(HWND hWnd);
