#include "JsonEvents.h"

#include <cstdio>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence at s[i] (1..4), or 0 when there is
// none: a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF or a sequence cut short.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

// U+0080..U+009F: JSON lets them through raw, but a terminal that shows the
// line takes U+009B as CSI, as it does ESC [.
bool IsC1Control(const std::string& s, size_t i, size_t n) {
    return n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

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
        } else if (c < 0x20 || c == 0x7F || IsC1Control(utf8, i, n)) {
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

CJsonLine::CJsonLine(const char* event) {
    Add("schema", kJsonSchema);
    Add("event", event);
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

int CJsonProgressSteps::Due(std::int64_t done, std::int64_t total, double nowSec) {
    if (total <= 0 || done <= 0)
        return 0;
    const int step = done >= total ? 90 : static_cast<int>(done * 10 / total) * 10;
    if (step <= m_reported || (m_lastSec >= 0 && nowSec - m_lastSec < 1.0))
        return 0;
    m_reported = step;
    m_lastSec = nowSec;
    return step;
}
