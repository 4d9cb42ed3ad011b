// The status texts are stored in code page 1254; decoded, they read as the
// user must see them.
#include "protocol/StatusTexts.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

namespace {

std::string FromCodePage1254(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "CP1254");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "(no CP1254 converter)";
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "(not CP1254)";
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(StatusTexts, ReadAsShownInCodePage1254) {
    const std::pair<const char*, const char*> texts[] = {
        {kTextTransferStarted, "YÜKLEME İŞLEMİ BAŞLADI.."},
        {kTextTransferSucceeded, "YÜKLEME BAŞARILI!!!   "},
        {kTextFileOpenError, "Error : File open error."},
        {kTextFileSizeOver, "Error : File size is over."},
        {kTextReadingFailed, "Error : Reading is fail."},
        {kTextExternalError, "External Error Occurred!"},
    };
    for (const auto& [stored, shown] : texts)
        EXPECT_EQ(FromCodePage1254(stored), shown);
}

} // namespace
