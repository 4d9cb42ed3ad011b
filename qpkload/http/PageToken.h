// The page's control token: what a request carries, compared with the one
// configured in constant time, so that the time of a refusal says nothing
// of how much of a guess was right.
#pragma once

#include <string>

// Whether given is the token (the token's length is not secret; its bytes are).
bool SameToken(const std::string& given, const std::string& token);

// The token a request carries: "Authorization: Bearer TOKEN", or else the
// X-Qpkload-Token header (either may be null: not sent). Empty: none.
std::string TokenOfRequest(const char* authorization, const char* tokenHeader);

// The token file's text without the whitespace around it; false with why
// not when it cannot be read, is empty, or others than its owner may read
// it (a group or others' permission bit).
bool ReadTokenFile(const std::string& path, std::string& token, std::string& problem);
