/*
 * Converts text between a code page and UTF-16, asking for the length first and then filling a
 * string of that size. The length -1 makes the calls count the ending zero, which is cut off
 * afterwards.
 */
#include "Text.h"

#include <vector>

std::wstring Widen(const char* text, UINT codePage) {
    const int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    // 0 is a failure and 1 the ending zero alone; both give an empty string, so callers can't tell
    // them apart.
    if (n <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

std::string Narrow(const wchar_t* text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text, -1, &narrow[0], n, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(n - 1));
    return narrow;
}

std::wstring WindowTextOf(HWND hWnd) {
    const int n = ::GetWindowTextLengthW(hWnd);
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
    ::GetWindowTextW(hWnd, text.data(), n + 1);
    // Copies up to the first zero, so a text shorter than the reported length brings no padding
    // along.
    return text.data();
}
