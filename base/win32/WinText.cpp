/*
 * Converts by calling the Win32 function twice, first without a buffer to learn the length, then
 * to fill a string of that size; SystemMessage sends the system's UTF-16 text through the same
 * conversion.
 */
#include "WinText.h"

std::wstring WideFromUtf8(const std::string& utf8) {
    if (utf8.empty())
        return {};
    // With an explicit length, n counts no terminating zero, and zeros inside the text are
    // converted like other characters.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    if (length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], n, nullptr,
                            nullptr);
    return utf8;
}

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is the address of the pointer, hence the cast; the
    // text is released with LocalFree once it is converted.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? Utf8FromWide(text, n) : std::string();
    if (text)
        LocalFree(text);
    // npos means nothing but these characters, or no text: the message becomes empty and the
    // number is returned, as in "error 5".
    const std::size_t end = message.find_last_not_of(" .\r\n");
    message.erase(end == std::string::npos ? 0 : end + 1);
    return message.empty() ? "error " + std::to_string(error) : message;
}
