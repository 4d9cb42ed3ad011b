#include "ComNames.h"

#include "base/ShownName.h"
#include "station/AdapterLatency.h"

#include <algorithm>

namespace {

std::vector<std::string> SplitCommas(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        items.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// Characters, not bytes: a name can be UTF-8 beyond ASCII.
std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

bool ExpandComNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                    std::string& error) {
    devices.clear();
    std::vector<std::string> keys;
    for (const std::string& value : given) {
        for (const std::string& item : SplitCommas(value)) {
            if (item.empty()) {
                error = "an empty device name in --device \"" + ShownName(value) + "\"";
                return false;
            }
            if (WithoutDeviceNamespace(item).find_first_of("*?[") != std::string::npos) {
                error = "\"" + ShownName(item) +
                        "\": name each port (COM3,COM4); Windows has no patterns for ports";
                return false;
            }
            if (!ComPortNumber(item) && !IsInDeviceNamespace(item)) {
                error = "\"" + ShownName(item) + "\" is not a COM port (COM7, or \\\\.\\COM7)";
                return false;
            }
            // Every line of output names the port as it was given.
            const std::string key = ComPortKey(item);
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (keys[i] == key) {
                    error =
                        ShownName(devices[i]) + " and " + ShownName(item) + " are the same port";
                    return false;
                }
            }
            devices.push_back(item);
            keys.push_back(key);
        }
    }
    return true;
}

std::string FormatComPortList(std::vector<ComPortEntry> ports) {
    if (ports.empty())
        return "no serial ports: the system lists none (is the adapter plugged in, and its "
               "driver installed?)\n";
    // By number; a name that is no COMn (a driver's own) after them, by name.
    std::sort(ports.begin(), ports.end(), [](const ComPortEntry& a, const ComPortEntry& b) {
        const unsigned na = ComPortNumber(a.port);
        const unsigned nb = ComPortNumber(b.port);
        if ((na == 0) != (nb == 0))
            return na != 0;
        return na != nb ? na < nb : a.port < b.port;
    });
    std::size_t width = 0, deviceWidth = 0;
    for (const ComPortEntry& port : ports) {
        width = std::max(width, Utf8Length(ShownName(port.port)));
        if (!port.adapter.branch.empty())
            deviceWidth = std::max(deviceWidth, Utf8Length(ShownName(port.device)));
    }
    std::string text;
    for (const ComPortEntry& port : ports) {
        const std::string shown = ShownName(port.port);
        const std::string device = ShownName(port.device);
        text += shown + std::string(width + 2 - Utf8Length(shown), ' ') + device;
        if (const std::string adapter = DescribeAdapter(port.adapter); !adapter.empty())
            text += std::string(deviceWidth + 2 - Utf8Length(device), ' ') + ShownName(adapter);
        text += "\n";
        if (port.adapter.branch == "FTDIBUS" && IsSlowLatencyTimer(port.adapter.latencyTimerMs))
            text += "    an administrator sets it to 1 in " + LatencyTimerSetting(shown) + "\n";
    }
    return text;
}
