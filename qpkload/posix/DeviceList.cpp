#include "DeviceList.h"

#include "qpkload/TerminalText.h"

#include <cstdlib>
#include <glob.h>

namespace {

bool IsPattern(const std::string& item) {
    return item.find_first_of("*?[") != std::string::npos;
}

std::vector<std::string> SplitCommas(const std::string& value) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        items.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// What a name leads to, for telling two names of one device apart; a name
// that leads nowhere yet stands for itself (opening it reports why).
std::string Identity(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

} // namespace

bool ExpandDevices(const std::vector<std::string>& given, std::vector<std::string>& devices,
                   std::string& error) {
    devices.clear();
    std::vector<std::string> identities;
    for (const std::string& value : given) {
        for (const std::string& item : SplitCommas(value)) {
            if (item.empty()) {
                error = "an empty device name in --device \"" + ShownName(value) + "\"";
                return false;
            }
            std::vector<std::string> matched;
            if (IsPattern(item)) {
                glob_t found{};
                if (::glob(item.c_str(), 0, nullptr, &found) == 0)
                    for (size_t i = 0; i < found.gl_pathc; ++i)
                        matched.push_back(found.gl_pathv[i]);
                ::globfree(&found);
                if (matched.empty()) {
                    error = "no device matches \"" + ShownName(item) + "\"";
                    return false;
                }
            } else {
                matched.push_back(item);
            }
            for (const std::string& device : matched) {
                const std::string identity = Identity(device);
                for (size_t i = 0; i < identities.size(); ++i) {
                    if (identities[i] == identity) {
                        error = ShownName(devices[i]) + " and " + ShownName(device) +
                                " are the same device";
                        return false;
                    }
                }
                identities.push_back(identity);
                devices.push_back(device);
            }
        }
    }
    return true;
}
