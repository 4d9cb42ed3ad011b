// The SHA-256 of an image, by the system's library (OpenSSL's libcrypto on
// Linux, BCrypt under Wine for qpkload.exe), against the published vectors.
#include "station/Sha256.h"
#include "station/ImageSnapshot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Sha256, GivesThePublishedDigests) {
    struct Case {
        std::string in;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 20));
        const std::vector<std::uint8_t> bytes = Bytes(c.in);
        EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), c.digest);
        // The copy a run serves carries the digest of what it holds.
        EXPECT_EQ(CImageSnapshot(bytes).Sha256(), c.digest);
    }
}

TEST(Sha256, HexIsLowercaseTwoDigitsAByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(LowerHex(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(LowerHex(bytes, 0), "");
}

} // namespace
