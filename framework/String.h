// CString: a single-byte string in code page 1254, as the program stores its
// texts. Value semantics; Format as printf.
#pragma once

#include <string>

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const std::string& text) : m_text(text) {}

    CString& operator=(const char* text) {
        m_text = text ? text : "";
        return *this;
    }
    operator const char*() const { return m_text.c_str(); }
    const std::string& Str() const { return m_text; }

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    void Format(const char* format, ...);

    bool operator==(const char* text) const { return m_text == (text ? text : ""); }
    bool operator!=(const char* text) const { return !(*this == text); }

private:
    std::string m_text;
};
