#include "LatencyTimer.h"

#include <cstdlib>
#include <fstream>
#include <sys/sysmacros.h>

std::string SysfsRoot() {
    const char* root = std::getenv("QPKLOAD_SYSFS");
    return root && *root ? root : "/sys";
}

int LatencyTimerMs(const std::string& sysfs, dev_t device) {
    return LatencyTimerOfTty(sysfs + "/dev/char/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)));
}

int LatencyTimerOfTty(const std::string& ttyFolder) {
    std::ifstream attribute(ttyFolder + "/device/latency_timer");
    int ms = -1;
    if (!(attribute >> ms) || ms < 0)
        return -1;
    return ms;
}
