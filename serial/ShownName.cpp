/*
 * Makes a name fit to print on one line: well-formed UTF-8 passes through unchanged, while control
 * characters and bytes that form no valid sequence come out as backslash escapes. ShownName walks
 * the string once and asks Utf8SequenceLength at each non-ASCII byte how much it may copy. A
 * backslash in the name is copied as it stands, so the result is for reading and cannot be turned
 * back reliably.
 */
#include "ShownName.h"

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        // Only the second byte's range depends on the lead: E0 80 would begin an overlong form,
        // and ED A0 a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the name gives 0 before a
    // byte past it is read.
    if (i + n > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    }
    return n;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    switch (byte) {
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

} // namespace

std::string ShownName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                AppendEscaped(out, byte);
            else
                out += name[i];
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(name, i);
        // U+0080..U+009F is 0xC2 0x80..0x9F.
        const bool c1 = n == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (n == 0 || c1) {
            // A bad byte is escaped alone and decoding resumes right after it: E2 41 becomes \xe2
            // followed by A.
            const std::size_t escaped = c1 ? 2 : 1;
            for (std::size_t k = 0; k < escaped; ++k)
                AppendEscaped(out, static_cast<unsigned char>(name[i + k]));
            i += escaped;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    return out;
}
