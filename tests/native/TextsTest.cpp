// The status texts are stored in code page 1254; decoded, they read as the
// user must see them.
#include "protocol/Texts.h"
#include "ui/BrowseFilter.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

namespace {

// Decode turns stored bytes into UTF-8 through iconv, and the tests compare the result with
// literals as a user would read them. Its failures come back as bracketed texts, which match no
// expected string, so a missing converter or an invalid byte shows up as a failed comparison. The
// code page is a parameter because the status texts and the browse filter use different ones.
std::string Decode(const char* codePage, const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "(no converter)";
    std::string in = text;
    // A UTF-8 character takes at most four bytes, so the output cannot run out of room.
    std::string out(text.size() * 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Closed before the result is checked, so the failure path releases it too.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "(not in the code page)";
    // Cuts the unused tail: "Error111" gets 32 bytes, leaves 24 and keeps 8.
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(StatusTexts, ReadAsShownInCodePage1254) {
    const std::pair<const char*, const char*> texts[] = {
        {TextOf(TextId::TransferStarted), "YÜKLEME İŞLEMİ BAŞLADI.."},
        {TextOf(TextId::TransferSucceeded), "YÜKLEME BAŞARILI!!!   "},
        {TextOf(TextId::FileOpenError), "Error : File open error."},
        {TextOf(TextId::FileSizeOver), "Error : File size is over."},
        {TextOf(TextId::ReadingFailed), "Error : Reading is fail."},
        {TextOf(TextId::ExternalError), "External Error Occurred!"},
        {TextOf(TextId::Title), "QPK Dosya Yükleme Loaderi "},
        {TextOf(TextId::ChooseFile), "LÜTFEN YAZILIM DOSYASI SEÇ!"},
        {TextOf(TextId::WaitingForDevice), "Cihaz Bekleniyor.Cihazı Tekrar Açın! ."},
        {TextOf(TextId::InitFailed), "Initializing Failed!"},
        {TextOf(TextId::NotQpkFile), "Error : Not QPK file."},
        {TextOf(TextId::DropOpenFailed), "Error111"},
        {TextOf(TextId::QueueFull), "m_QueueRead FULL!"},
        {TextOf(TextId::WatcherNotStarted), "Error while creating ThreadWatchComm, "},
    };
    for (const auto& [stored, shown] : texts)
        EXPECT_EQ(Decode("CP1254", stored), shown);
}

TEST(StatusTexts, BrowseFilterReadsAsShownInCodePage949) {
    EXPECT_EQ(Decode("CP949", kBrowseFilter), "QPK화일   *.QPK|*.qpk|모든 화일   *.*|*.*|");
}

} // namespace
