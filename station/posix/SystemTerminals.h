// The terminals of the system itself, which a glob over /dev matches and no
// receiver is behind: the virtual terminals (/dev/tty0 to /dev/tty63), the
// process's own terminal (/dev/tty), /dev/console, the pseudo-terminal
// multiplexer (/dev/ptmx) and the kernel's console, which may be a serial
// line (ttyS0 on a server) and which sysfs names in class/tty/console/active.
// Set raw and sent a frame, each of them would hurt what runs on it. A node
// is known by its device number, wherever it lies and whatever its name.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The kernel's consoles as sysfs (a folder laid out as /sys is) names them:
// ttyS0, tty0.
std::vector<std::string> KernelConsoles(const std::string& sysfs);

class CSystemTerminals {
public:
    explicit CSystemTerminals(const std::string& sysfs);
    // What the node at path is ("a virtual terminal", "the kernel's
    // console"), or empty for any other.
    std::string WhatIs(const std::string& path) const;

private:
    std::vector<dev_t> m_consoles;
};
