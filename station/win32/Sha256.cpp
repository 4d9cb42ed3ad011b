// SHA-256 by CNG's BCrypt (station/Sha256.h), as Vista has it: the hash
// object's memory is ours to give (only Windows 7 on allocates it itself),
// and there is no one-call BCryptHash before Windows 10.
#include "station/Sha256.h"

#include <algorithm>
#include <vector>
#include <windows.h>

#include <bcrypt.h>

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Provider() {
        if (handle)
            BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle)
            BCryptDestroyHash(handle);
    }
};

bool Property(BCRYPT_ALG_HANDLE algorithm, LPCWSTR name, DWORD& value) {
    ULONG got = 0;
    return Succeeded(BCryptGetProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value),
                                       sizeof value, &got, 0)) &&
           got == sizeof value;
}

} // namespace

std::string Sha256Hex(const std::uint8_t* data, std::size_t n) {
    Provider provider;
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    if (!Succeeded(
            BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Property(provider.handle, BCRYPT_OBJECT_LENGTH, objectLength) ||
        !Property(provider.handle, BCRYPT_HASH_LENGTH, digestLength))
        return std::string();
    std::vector<UCHAR> object(objectLength);
    std::vector<UCHAR> digest(digestLength);
    Hash hash;
    if (!Succeeded(BCryptCreateHash(provider.handle, &hash.handle, object.data(), objectLength,
                                    nullptr, 0, 0)))
        return std::string();
    // A piece's length is a ULONG; BCrypt only reads what it is given.
    constexpr std::size_t kPiece = ULONG{1} << 30;
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, kPiece);
        if (!Succeeded(BCryptHashData(hash.handle, const_cast<PUCHAR>(data + done),
                                      static_cast<ULONG>(piece), 0)))
            return std::string();
        done += piece;
    }
    if (!Succeeded(BCryptFinishHash(hash.handle, digest.data(), digestLength, 0)))
        return std::string();
    return LowerHex(digest.data(), digest.size());
}
