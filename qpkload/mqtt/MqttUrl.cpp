#include "MqttUrl.h"

#include <cstdlib>

namespace {

bool StartsWith(const std::string& text, const char* start, std::size_t& length) {
    length = std::char_traits<char>::length(start);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != start[i])
            return false;
    }
    return true;
}

// A topic's levels: no wildcard (a publisher may not use one), no empty
// level, nothing that is not printable.
bool GoodPrefix(const std::string& prefix, std::string& error) {
    if (prefix.empty()) {
        error = "the URL needs a topic prefix as its path (mqtt://HOST/factory/line1)";
        return false;
    }
    if (prefix.find("//") != std::string::npos) {
        error = "the topic prefix \"" + prefix + "\" has an empty level";
        return false;
    }
    for (const char c : prefix) {
        if (c == '+' || c == '#' || c == '?') {
            error = std::string("the topic prefix may not hold '") + c + "'";
            return false;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            error = "the topic prefix holds a control character";
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseMqttUrl(const std::string& text, MqttUrl& url, std::string& error) {
    url = MqttUrl();
    std::size_t schemeLength = 0;
    if (StartsWith(text, "mqtts://", schemeLength))
        url.tls = true;
    else if (!StartsWith(text, "mqtt://", schemeLength)) {
        error = "a broker's URL begins with mqtt:// or mqtts://";
        return false;
    }
    const std::size_t slash = text.find('/', schemeLength);
    const std::string authority = text.substr(schemeLength, slash - schemeLength);
    if (authority.find('@') != std::string::npos) {
        error = "no user or password in the URL, where every user sees it: "
                "--mqtt-credentials FILE";
        return false;
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "an IPv6 address without its closing ]";
            return false;
        }
        url.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "the URL's host is followed by \"" + rest + "\"";
            return false;
        }
        if (rest == ":") {
            error = "the URL has a : without a port";
            return false;
        }
        if (!rest.empty())
            portText = rest.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                error = "the URL has a : without a port";
                return false;
            }
        }
    }
    if (url.host.empty()) {
        error = "the URL names no broker";
        return false;
    }
    url.port = url.tls ? 8883 : 1883;
    if (!portText.empty()) {
        const bool digits =
            portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos;
        const long port = digits ? std::strtol(portText.c_str(), nullptr, 10) : 0;
        if (port < 1 || port > 65535) {
            error = "the port \"" + portText + "\" is not one from 1 to 65535";
            return false;
        }
        url.port = static_cast<int>(port);
    }
    std::string path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (!GoodPrefix(path, error))
        return false;
    url.prefix = path;
    return true;
}
