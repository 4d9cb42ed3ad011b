#include "PortAdapter.h"

#include "ComNames.h"
#include "station/AdapterLatency.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A part of a device's key between '+' or '&': VID_0403 gives 0403.
std::string IdAfter(const std::string& part, const char* tag) {
    if (part.size() != 8 || Lower(part.substr(0, 4)) != Lower(tag))
        return {};
    for (std::size_t i = 4; i < 8; ++i)
        if (!IsHex(part[i]))
            return {};
    return Lower(part.substr(4));
}

// The chips' family by the driver's service; FTDI's by its branch.
std::string Family(const PortAdapter& adapter) {
    if (adapter.branch == "FTDIBUS")
        return "FTDI";
    struct Known {
        const char* service;
        const char* family;
    };
    static const Known kKnown[] = {
        {"usbser", "CDC ACM"},  {"ch341ser_a64", "CH340/CH341"}, {"ch341ser", "CH340/CH341"},
        {"silabser", "CP210x"}, {"ser2pl64", "Prolific PL2303"}, {"ser2pl", "Prolific PL2303"},
        {"ftdibus", "FTDI"},
    };
    const std::string service = Lower(adapter.service);
    for (const Known& known : kKnown)
        if (service == known.service)
            return known.family;
    return {};
}

} // namespace

void ReadUsbIds(const std::string& deviceKey, PortAdapter& adapter) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = deviceKey.find_first_of("+&", start);
        const std::string part = deviceKey.substr(start, end - start);
        if (const std::string id = IdAfter(part, "VID_"); !id.empty())
            adapter.vendorId = id;
        if (const std::string id = IdAfter(part, "PID_"); !id.empty())
            adapter.productId = id;
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

PortAdapter AdapterOfPort(const std::vector<PortClaim>& claims, const std::string& port) {
    const std::string key = ComPortKey(port);
    const PortAdapter* only = nullptr;
    const PortAdapter* onlyPresent = nullptr;
    int count = 0, presentCount = 0;
    for (const PortClaim& claim : claims) {
        if (ComPortKey(claim.port) != key)
            continue;
        ++count;
        only = &claim.adapter;
        if (claim.adapter.present) {
            ++presentCount;
            onlyPresent = &claim.adapter;
        }
    }
    if (count == 1)
        return *only;
    if (presentCount == 1)
        return *onlyPresent;
    return {};
}

std::string DescribeAdapter(const PortAdapter& adapter) {
    if (adapter.branch.empty())
        return {};
    std::string text = "USB";
    if (!adapter.vendorId.empty() && !adapter.productId.empty())
        text += " " + adapter.vendorId + ":" + adapter.productId;
    if (const std::string family = Family(adapter); !family.empty())
        text += "  " + family;
    if (!adapter.service.empty())
        text += "  (" + adapter.service + ")";
    if (adapter.latencyTimerMs >= 0)
        text += "  latency timer " + std::to_string(adapter.latencyTimerMs) + " ms" +
                (IsSlowLatencyTimer(adapter.latencyTimerMs) ? ": slow" : "");
    return text;
}

std::string LatencyTimerSetting(const std::string& port) {
    return "Device Manager > Ports (COM & LPT) > the port (" + port +
           ") > Properties > Port Settings > Advanced > Latency Timer (msec)";
}
