// SHA-256 by OpenSSL's libcrypto (station/Sha256.h).
#include "station/Sha256.h"

#include <openssl/evp.h>

std::string Sha256Hex(const std::uint8_t* data, std::size_t n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, n, digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return LowerHex(digest, length);
}
