// Text between UTF-8, which qpkload and the serial line's messages use
// throughout, and the W calls of Win32, which are UTF-16: names from the
// command line and the registry, the system's own words for an error.
#pragma once

#include <string>
#include <windows.h>

// Malformed UTF-8 (which a wide command line never gives) and lone
// surrogates become U+FFFD.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
inline std::string Utf8FromWide(const std::wstring& text) {
    return Utf8FromWide(text.data(), text.size());
}

// The system's sentence for an error code, without its closing period and
// line break ("The system cannot find the file specified"); the number when
// the system has none.
std::string SystemMessage(DWORD error);
