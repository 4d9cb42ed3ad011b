// CString: a single-byte string in code page 1254, as the program stores its
// texts. CStringW: UTF-16, for file names, which may carry letters of any
// language. Value semantics; CString formats as printf.
#pragma once

#include <string>

template <class Char> class CStringT {
public:
    using Text = std::basic_string<Char>;

    CStringT() = default;
    CStringT(const Char* text) : m_text(text ? text : Text()) {}
    CStringT(const Text& text) : m_text(text) {}

    CStringT& operator=(const Char* text) {
        m_text = text ? text : Text();
        return *this;
    }
    operator const Char*() const { return m_text.c_str(); }
    const Text& Str() const { return m_text; }

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    void Format(const Char* format, ...); // CString only

    bool operator==(const Char* text) const { return m_text == (text ? text : Text()); }
    bool operator!=(const Char* text) const { return !(*this == text); }

private:
    Text m_text;
};

using CString = CStringT<char>;
using CStringW = CStringT<wchar_t>;

template <> void CStringT<char>::Format(const char* format, ...);
