/*
 * Walks the name from front to back, asking Utf8SequenceLength how far each non-ASCII character
 * reaches, and either copies the bytes unchanged or hands them to AppendEscaped.
 */
#include "ShownName.h"

#include "Utf8.h"

namespace {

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
        // High four bits first: ESC, 0x1B, gives \x1b.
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
        const bool c1 = IsUtf8C1Control(name, i, n);
        if (n == 0 || c1) {
            // A C1 control is a valid two-byte sequence, so both bytes are escaped: C2 9B gives
            // \xc2\x9b. With n == 0 one byte is, and the scan resumes right after it, where a good
            // sequence may start: FF 41 gives \xffA.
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
