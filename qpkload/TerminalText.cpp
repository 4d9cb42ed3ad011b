#include "TerminalText.h"

#include "base/Utf8.h"

namespace {

constexpr char16_t kUndefined = 0xFFFD;

// 0x80..0x9F; the rest of the upper half is Latin-1 but for six Turkish letters.
constexpr char16_t kHigh80[32] = {
    0x20AC,     kUndefined, 0x201A, 0x0192, 0x201E, 0x2026,     0x2020,     0x2021,
    0x02C6,     0x2030,     0x0160, 0x2039, 0x0152, kUndefined, kUndefined, kUndefined,
    kUndefined, 0x2018,     0x2019, 0x201C, 0x201D, 0x2022,     0x2013,     0x2014,
    0x02DC,     0x2122,     0x0161, 0x203A, 0x0153, kUndefined, kUndefined, 0x0178,
};

char16_t CodePoint(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte < 0xA0)
        return kHigh80[byte - 0x80];
    // From 0xA0 up a byte is its own code point except for these six; 0xFD becomes 0x0131, written
    // as C4 B1.
    switch (byte) {
    case 0xD0:
        return 0x011E; // Ğ
    case 0xDD:
        return 0x0130; // İ
    case 0xDE:
        return 0x015E; // Ş
    case 0xF0:
        return 0x011F; // ğ
    case 0xFD:
        return 0x0131; // ı
    case 0xFE:
        return 0x015F; // ş
    default:
        return byte;
    }
}

} // namespace

std::string Cp1254ToUtf8(const char* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (const char* p = text; *p != '\0'; ++p)
        AppendUtf8(out, CodePoint(static_cast<unsigned char>(*p)));
    return out;
}

std::string DeviceLine(const std::string& shownDevice, const std::string& line) {
    const std::size_t n = shownDevice.size();
    const bool named = line.compare(0, n, shownDevice) == 0 &&
                       (line.size() == n || line[n] == ' ' || line[n] == ':');
    return named ? line : shownDevice + ": " + line;
}
