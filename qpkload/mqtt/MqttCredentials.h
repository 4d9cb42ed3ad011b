// --mqtt-credentials FILE: the broker's user name on the first line, its
// password on the second. Refused when its group or others may read or
// write it, as ssh refuses such a key: a password others can read is no
// secret.
#pragma once

#include <string>

struct MqttCredentials {
    std::string user;
    std::string password;
};

// False with a one-line reason for the user.
bool ReadMqttCredentials(const std::string& path, MqttCredentials& credentials,
                         std::string& problem);
