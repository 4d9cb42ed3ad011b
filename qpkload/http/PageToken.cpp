#include "PageToken.h"

#include <cstring>

bool SameToken(const std::string& given, const std::string& token) {
    if (token.empty())
        return false;
    // Every byte of the token is looked at, whatever the guess holds.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char guessed = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned>(guessed ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}

std::string TokenOfRequest(const char* authorization, const char* tokenHeader) {
    constexpr char kBearer[] = "Bearer ";
    constexpr std::size_t kBearerLength = sizeof kBearer - 1;
    if (authorization && std::strncmp(authorization, kBearer, kBearerLength) == 0)
        return authorization + kBearerLength;
    if (tokenHeader)
        return tokenHeader;
    return {};
}
