// The SHA-256 of what a run serves, so that every unit's record names the
// image it got. Computed by the system's own library: OpenSSL's libcrypto on
// Linux (posix/Sha256.cpp), CNG's BCrypt on Windows (win32/Sha256.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 64 lowercase hex digits; empty when the library fails.
std::string Sha256Hex(const std::uint8_t* data, std::size_t n);

// Bytes as lowercase hex digits, two a byte.
std::string LowerHex(const std::uint8_t* bytes, std::size_t n);
