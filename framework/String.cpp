/*
 * Formats in two passes, one to measure and one to write, so the result has no fixed length limit;
 * a failed measurement leaves the string empty.
 */
#include "String.h"

#include <cstdarg>
#include <cstdio>

template <> void CStringT<char>::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        m_text.clear();
        return;
    }
    // One more for the zero vsnprintf writes; the resize below drops it.
    m_text.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&m_text[0], m_text.size(), format, again);
    va_end(again);
    m_text.resize(static_cast<size_t>(n));
}
