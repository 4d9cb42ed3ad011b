#include "JsonLine.h"

#include "Utf8.h"

#include <cstdio>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const size_t n = Utf8SequenceLength(utf8, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || IsUtf8C1Control(utf8, i, n)) {
            // A C1 control is two bytes, C2 80..C2 9F: its code point is the second.
            const unsigned code = n == 2 ? static_cast<unsigned char>(utf8[i + 1]) : c;
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        } else {
            out.append(utf8, i, n);
        }
        i += n;
    }
    return out + "\"";
}

void CJsonLine::Key(const char* key) {
    if (m_text.size() > 1)
        m_text += ",";
    m_text += JsonString(key);
    m_text += ":";
}

CJsonLine& CJsonLine::Add(const char* key, const std::string& text) {
    Key(key);
    m_text += JsonString(text);
    return *this;
}

CJsonLine& CJsonLine::Add(const char* key, std::int64_t number) {
    Key(key);
    m_text += std::to_string(number);
    return *this;
}

CJsonLine& CJsonLine::AddSeconds(const char* key, double seconds) {
    Key(key);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds > 0 ? seconds : 0.0);
    m_text += text;
    return *this;
}
