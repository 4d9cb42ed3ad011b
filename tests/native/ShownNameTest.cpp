// Names as messages show them: what a terminal would act on as text, letters
// of any language as they are.
#include "base/ShownName.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// What a terminal would act on is shown as text; letters of any language are not.
TEST(ShownName, EscapesWhatATerminalActsOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"fw\x1b[31m\nred.qpk", "fw\\x1b[31m\\nred.qpk"},
        {"a\tb\rc", "a\\tb\\rc"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {" ~", " ~"},
        // C1 controls as UTF-8 (U+0080, U+009B CSI, U+009F); U+00A0 on is text.
        {"a\xc2\x80\xc2\x9b\xc2\x9fz", "a\\xc2\\x80\\xc2\\x9b\\xc2\\x9fz"},
        {"\xc2\xa0\xc3\xbc", "\xc2\xa0\xc3\xbc"},
        // Not UTF-8: a lone CSI, a cut sequence, an overlong slash, a surrogate.
        {"x\x9by", "x\\x9by"},
        {"\xc3", "\\xc3"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"G\xc3\xbcncel yaz\xc4\xb1l\xc4\xb1m.QPK", "Güncel yazılım.QPK"},
        {"\xe4\xb8\xad\xf0\x9f\x93\xa1", "中📡"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ShownName(name), shown) << "for " << ::testing::PrintToString(name);
}

} // namespace
