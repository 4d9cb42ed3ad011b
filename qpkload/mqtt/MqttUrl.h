// --mqtt URL: mqtt://HOST[:PORT]/PREFIX, or mqtts://... for TLS. The path is
// the prefix of every topic the station publishes (PREFIX/units, ...).
#pragma once

#include <string>

struct MqttUrl {
    bool tls = false;
    std::string host;   // a name, an IPv4 address or an IPv6 one without its brackets
    int port = 0;       // 1883 for mqtt://, 8883 for mqtts:// when not given
    std::string prefix; // "factory/line1": no leading or trailing slash
};

// False with a one-line reason. A user name or password in the URL is
// refused: it would be in `ps` for every user (--mqtt-credentials).
bool ParseMqttUrl(const std::string& text, MqttUrl& url, std::string& error);
