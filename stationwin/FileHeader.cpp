#include "FileHeader.h"

#include "framework/Text.h"
#include "station/ImageSnapshot.h"
#include "station/StationTexts.h"

// The name may be in any language, so it is put into the line after the
// code page 1254 text has become UTF-16, in the place of a mark that the
// rest of the line cannot hold.
std::wstring FileHeaderLine(const std::wstring& path, std::int64_t size,
                            const std::string& sha256) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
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
