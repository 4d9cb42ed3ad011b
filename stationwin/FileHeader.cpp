#include "FileHeader.h"

#include "framework/Text.h"
#include "station/ImageSnapshot.h"
#include "station/StationTexts.h"

#include <windows.h>

namespace {

std::wstring NameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The name may be in any language, so it is put into the line after the
// code page 1254 text has become UTF-16, in the place of a mark that the
// rest of the line cannot hold.
std::wstring LineWithName(const std::wstring& name, std::int64_t size, const std::string& sha256) {
    // Past what a request can reach, the hash is of the part served.
    const StationTextId text =
        size > kReachableBytes ? StationTextId::FileHeaderPart : StationTextId::FileHeader;
    std::wstring line =
        Widen(StationText(text, {"\x01", std::to_string(size), sha256.substr(0, 8)}).c_str());
    const std::size_t mark = line.find(L'\x01');
    if (mark != std::wstring::npos)
        line.replace(mark, 1, name);
    return line;
}

// The name with all but kept of its characters taken from the middle, an
// ellipsis in their place; a character of two UTF-16 units stays whole or
// goes whole.
std::wstring MiddleShortened(const std::wstring& name, std::size_t kept) {
    std::size_t head = (kept + 1) / 2;
    std::size_t tail = name.size() - kept / 2;
    if (head > 0 && IS_HIGH_SURROGATE(name[head - 1]))
        --head;
    if (tail < name.size() && IS_LOW_SURROGATE(name[tail]))
        ++tail;
    return name.substr(0, head) + L"\u2026" + name.substr(tail);
}

} // namespace

std::wstring FileHeaderLine(const std::wstring& path, std::int64_t size,
                            const std::string& sha256) {
    return LineWithName(NameOf(path), size, sha256);
}

std::wstring FileHeaderLineWithin(const std::wstring& path, std::int64_t size,
                                  const std::string& sha256, int width,
                                  const std::function<int(const std::wstring&)>& widthOf) {
    const std::wstring name = NameOf(path);
    std::wstring line = LineWithName(name, size, sha256);
    if (widthOf(line) <= width)
        return line;
    // The most characters kept that fit; at least the ellipsis.
    std::size_t fits = 0, fails = name.size();
    while (fails - fits > 1) {
        const std::size_t kept = (fits + fails) / 2;
        if (widthOf(LineWithName(MiddleShortened(name, kept), size, sha256)) <= width)
            fits = kept;
        else
            fails = kept;
    }
    return LineWithName(MiddleShortened(name, fits), size, sha256);
}
