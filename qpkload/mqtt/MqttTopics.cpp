#include "MqttTopics.h"

#include "base/JsonLine.h"

namespace {

CJsonLine State(const std::string& device, const char* state) {
    CJsonLine line;
    line.Add("schema", kMqttSchema).Add("device", device).Add("state", state);
    return line;
}

// Without the line's newline: one message is one object.
std::string Payload(const CJsonLine& line) {
    std::string text = line.Line();
    text.pop_back();
    return text;
}

} // namespace

std::string TopicLevel(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string level;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-')
            level += c;
        else {
            level += '%';
            level += kHex[byte >> 4];
            level += kHex[byte & 15];
        }
    }
    return level;
}

std::string WaitingState(const std::string& device) {
    return Payload(State(device, "waiting"));
}

std::string LoadingState(const std::string& device, int percent) {
    return Payload(State(device, "loading").Add("percent", percent));
}

std::string EndedState(const std::string& device, const char* outcome, int unit) {
    return Payload(State(device, "ended").Add("outcome", outcome).Add("unit", unit));
}

std::string UnavailableState(const std::string& device, const std::string& reason) {
    return Payload(State(device, "unavailable").Add("reason", reason));
}
