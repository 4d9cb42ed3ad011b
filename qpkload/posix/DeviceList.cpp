#include "DeviceList.h"

#include "qpkload/TerminalText.h"

#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A name that names something is taken as it is, whatever it holds: a name
// can hold any byte but '/' and NUL. Only one that names nothing may be a
// pattern.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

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

// What a name leads to, for telling two names of one device apart. A
// character device is known by its number: two nodes of it (a copy made by
// mknod, a bind mount, /dev/ptmx and /dev/pts/ptmx) are one device. Anything
// else is known by the file it leads to; a name that leads nowhere yet
// stands for itself (opening it reports why).
std::string Identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "name " + path;
    if (S_ISCHR(st.st_mode))
        return "char " + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev));
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

} // namespace

bool ExpandDevices(const std::vector<std::string>& given, std::vector<std::string>& devices,
                   std::string& error, std::vector<std::string>* unmatched) {
    devices.clear();
    if (unmatched)
        unmatched->clear();
    std::vector<std::string> identities;
    for (const std::string& value : given) {
        for (const std::string& item : SplitCommas(value)) {
            if (item.empty()) {
                error = "an empty device name in --device \"" + ShownName(value) + "\"";
                return false;
            }
            std::vector<std::string> matched;
            if (IsPattern(item) && !Exists(item)) {
                glob_t found{};
                if (::glob(item.c_str(), 0, nullptr, &found) == 0)
                    for (size_t i = 0; i < found.gl_pathc; ++i)
                        matched.push_back(found.gl_pathv[i]);
                ::globfree(&found);
                if (matched.empty() && unmatched) {
                    unmatched->push_back(item);
                } else if (matched.empty()) {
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
