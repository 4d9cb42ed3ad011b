#include "SystemTerminals.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The kernel's numbers of the terminals it keeps for itself.
constexpr unsigned kVirtualTerminalMajor = 4; // tty0 to tty63; ttyS0 and on from minor 64
constexpr unsigned kVirtualTerminalMinors = 64;
constexpr unsigned kTerminalAuxMajor = 5; // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx

std::string Aux(unsigned minorNumber) {
    switch (minorNumber) {
    case 0:
        return "the terminal of the process";
    case 1:
        return "the system console";
    case 2:
        return "the pseudo-terminal multiplexer";
    default:
        return {};
    }
}

} // namespace

std::vector<std::string> KernelConsoles(const std::string& sysfs) {
    std::ifstream active(sysfs + "/class/tty/console/active");
    std::vector<std::string> names;
    std::string name;
    while (active >> name)
        names.push_back(name);
    return names;
}

CSystemTerminals::CSystemTerminals(const std::string& sysfs) {
    for (const std::string& name : KernelConsoles(sysfs)) {
        std::ifstream numbers(sysfs + "/class/tty/" + name + "/dev");
        unsigned majorNumber = 0, minorNumber = 0;
        char colon = 0;
        if (numbers >> majorNumber >> colon >> minorNumber && colon == ':')
            m_consoles.push_back(makedev(majorNumber, minorNumber));
    }
}

std::string CSystemTerminals::WhatIs(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        for (const dev_t console : m_consoles)
            if (st.st_rdev == console)
                return "the kernel's console";
        if (major(st.st_rdev) == kVirtualTerminalMajor &&
            minor(st.st_rdev) < kVirtualTerminalMinors)
            return "a virtual terminal";
        if (major(st.st_rdev) == kTerminalAuxMajor && !Aux(minor(st.st_rdev)).empty())
            return Aux(minor(st.st_rdev));
    }
    return {};
}
