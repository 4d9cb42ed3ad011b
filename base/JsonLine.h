// The one JSON writer of every front end and of the results log: an object
// of fields on one line. Strings are UTF-8: control characters (C0, DEL and
// C1) are escaped as \uXXXX, and a byte that is not part of valid UTF-8 (a
// device name can hold any byte) becomes U+FFFD, so that every line parses.
#pragma once

#include <cstdint>
#include <string>

// A JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

// {...fields in the order added}\n
class CJsonLine {
public:
    CJsonLine& Add(const char* key, const std::string& text);
    CJsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
    CJsonLine& Add(const char* key, std::int64_t number);
    CJsonLine& Add(const char* key, int number) { return Add(key, std::int64_t{number}); }
    // Seconds with millisecond resolution.
    CJsonLine& AddSeconds(const char* key, double seconds);
    std::string Line() const { return m_text + "}\n"; }

private:
    void Key(const char* key);
    std::string m_text = "{";
};
