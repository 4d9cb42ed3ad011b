// Texts of code page 1254 as a UTF-8 terminal shows them, against the C
// library's own table of the code page.
#include "qpkload/TerminalText.h"
#include "protocol/Texts.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Two checks cover the converter: a fixed table of pairs, then a sweep of the bytes 0x80 to 0xFF
// in which iconv supplies the expected text. Both expect a byte without a character to come out as
// U+FFFD, the bytes EF BF BD. The sweep keeps one iconv descriptor open throughout and resets it
// before each byte.
TEST(TerminalText, Cp1254ToUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"\xF0", "ğ"},
        {"\xD0", "Ğ"},
        {"\xFD", "ı"},
        {"\xDD", "İ"},
        {"\xFE", "ş"},
        {"\xDE", "Ş"},
        {"\xE7", "ç"},
        {"\xC7", "Ç"},
        {"\xF6", "ö"},
        {"\xD6", "Ö"},
        {"\xFC", "ü"},
        {"\xDC", "Ü"},
        {"\x80", "€"},
        {"a\x81z", "a\xEF\xBF\xBDz"},
        {"Error : File open error.", "Error : File open error."},
        {TextOf(TextId::TransferStarted), "YÜKLEME İŞLEMİ BAŞLADI.."},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(Cp1254ToUtf8(stored), shown) << "for " << stored;
    EXPECT_EQ(Cp1254ToUtf8(nullptr), "");
}

// The whole upper half against the C library's own table of the code page.
TEST(TerminalText, UpperHalfAgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP1254");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<int> undefined;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in[2] = {static_cast<char>(byte), 0};
        char out[8];
        char* src = in;
        char* dst = out;
        // One byte only, so the terminating zero that Cp1254ToUtf8 needs is not converted too.
        std::size_t srcLeft = 1;
        std::size_t dstLeft = sizeof out;
        // Clears any state the previous byte, perhaps a failed one, left in the shared descriptor.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool defined = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1);
        // iconv has moved dst past what it wrote, so out to dst is the character.
        const std::string expected = defined ? std::string(out, dst) : "\xEF\xBF\xBD";
        if (!defined)
            undefined.push_back(byte);
        EXPECT_EQ(Cp1254ToUtf8(in), expected) << "byte 0x" << std::hex << byte;
    }
    iconv_close(cd);
    // Pins the gaps themselves, so a differing system table is noticed.
    EXPECT_EQ(undefined, (std::vector<int>{0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}));
}

// A line about one of many devices names it once: the serial line's own
// reasons begin with the path already.
TEST(DeviceLine, NamesTheDeviceOnce) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"p3 does not exist", "p3 does not exist"},
        {"p3: is in use by another program (pid 7)", "p3: is in use by another program (pid 7)"},
        {"receiver silent in 0:05", "p3: receiver silent in 0:05"},
        {"p30 does not exist", "p3: p30 does not exist"},
        {"p3x", "p3: p3x"},
        {"", "p3: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceLine("p3", c.line), c.shown) << c.line;
}

} // namespace
