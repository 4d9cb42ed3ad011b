#include "DeviceList.h"

#include "BoundedGlob.h"
#include "SystemTerminals.h"
#include "base/ShownName.h"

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

// A glob's matches but the system's own terminals. False past the glob's
// bounds, or with none left (none: a station may wait for one), why in error.
bool MatchSerialLines(const std::string& pattern, const CSystemTerminals& terminals,
                      std::vector<std::string>& lines, std::string& error, bool& none) {
    none = false;
    std::vector<std::string> matched;
    if (!BoundedGlob(pattern, matched, error))
        return false;
    lines.clear();
    std::string leftOut;
    for (const std::string& name : matched) {
        if (const std::string what = terminals.WhatIs(name); what.empty())
            lines.push_back(name);
        else if (leftOut.empty())
            leftOut = ShownName(name) + ", " + what;
    }
    if (!lines.empty())
        return true;
    none = true;
    error = "no device matches \"" + ShownName(pattern) + "\"";
    if (!leftOut.empty())
        error += " but terminals of the system, which a glob leaves out (" + leftOut +
                 "); name one as it is to open it";
    return false;
}

} // namespace

bool ExpandDevices(const std::vector<std::string>& given, std::vector<std::string>& devices,
                   std::string& error, const std::string& sysfs,
                   std::vector<std::string>* unmatched) {
    devices.clear();
    if (unmatched)
        unmatched->clear();
    const CSystemTerminals terminals(sysfs);
    std::vector<std::string> identities;
    for (const std::string& value : given) {
        for (const std::string& item : SplitCommas(value)) {
            if (item.empty()) {
                error = "an empty device name in --device \"" + ShownName(value) + "\"";
                return false;
            }
            std::vector<std::string> matched;
            if (IsPattern(item) && !Exists(item)) {
                bool none = false;
                if (!MatchSerialLines(item, terminals, matched, error, none)) {
                    if (!none || !unmatched)
                        return false;
                    unmatched->push_back(item);
                    error.clear();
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
