#include "PortList.h"

#include "qpkload/TerminalText.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The first line of a sysfs attribute, without its newline; empty if none.
std::string Attribute(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result = real;
    std::free(real);
    return result;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The USB device above a tty's hardware: the nearest folder up the tree that
// holds idVendor and idProduct; the folder just below it is the interface.
void ReadUsbIdentity(const std::string& hardware, const std::string& devicesRoot,
                     SerialPortInfo& port) {
    std::string below;
    for (std::string dir = hardware; dir.size() > devicesRoot.size(); dir = Parent(dir)) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            port.usb = true;
            port.vendorId = Attribute(dir + "/idVendor");
            port.productId = Attribute(dir + "/idProduct");
            port.manufacturer = Attribute(dir + "/manufacturer");
            port.product = Attribute(dir + "/product");
            port.serial = Attribute(dir + "/serial");
            if (!below.empty())
                port.interfaceNumber = Attribute(below + "/bInterfaceNumber");
            return;
        }
        below = dir;
    }
}

const char* UartName(const std::string& type) {
    // The serial core's port types (PORT_8250 .. PORT_16550A).
    static const char* const kNames[] = {"", "8250", "16450", "16550", "16550A"};
    const int n = std::atoi(type.c_str());
    return n > 0 && n < 5 ? kNames[n] : nullptr;
}

std::string GroupName(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& root) {
    const std::string classDir = root + "/sys/class/tty";
    const std::string devicesRoot = RealPath(root + "/sys/devices");
    const std::string byIdDir = root + "/dev/serial/by-id";
    std::vector<std::pair<std::string, std::string>> byId; // link, tty name
    for (const std::string& link : Entries(byIdDir))
        byId.emplace_back("/dev/serial/by-id/" + link, BaseName(LinkTarget(byIdDir + "/" + link)));

    std::vector<SerialPortInfo> ports;
    for (const std::string& name : Entries(classDir)) {
        const std::string tty = classDir + "/" + name;
        if (!Exists(tty + "/device"))
            continue; // a virtual terminal, the console, a pseudo-terminal
        SerialPortInfo port;
        port.name = name;
        port.devicePath = "/dev/" + name;
        if (Exists(tty + "/type")) {
            port.uartType = Attribute(tty + "/type");
            if (std::atoi(port.uartType.c_str()) == 0)
                continue; // no UART answered at this port's address
        }
        const std::string hardware = RealPath(tty + "/device");
        port.driver = BaseName(LinkTarget(hardware + "/driver"));
        ReadUsbIdentity(hardware, devicesRoot, port);
        for (const auto& [link, target] : byId)
            if (target == name)
                port.byId.push_back(link);
        ports.push_back(std::move(port));
    }
    return ports;
}

DeviceAccess AccessFor(const struct stat& device, uid_t uid, const std::vector<gid_t>& groups) {
    constexpr mode_t kOwnerRw = S_IRUSR | S_IWUSR, kGroupRw = S_IRGRP | S_IWGRP,
                     kOtherRw = S_IROTH | S_IWOTH;
    const mode_t mode = device.st_mode;
    const bool member = std::find(groups.begin(), groups.end(), device.st_gid) != groups.end();
    DeviceAccess access;
    if (uid == 0)
        access.allowed = true;
    else if (device.st_uid == uid)
        access.allowed = (mode & kOwnerRw) == kOwnerRw;
    else if (member)
        access.allowed = (mode & kGroupRw) == kGroupRw;
    else
        access.allowed = (mode & kOtherRw) == kOtherRw;
    if (!access.allowed && !member && (mode & kGroupRw) == kGroupRw)
        access.group = GroupName(device.st_gid);
    return access;
}

std::string FormatPortList(const std::vector<SerialPortInfo>& ports,
                           const std::vector<DeviceAccess>& access) {
    if (ports.empty())
        return "no serial devices found\n";
    std::string out;
    for (size_t i = 0; i < ports.size(); ++i) {
        const SerialPortInfo& port = ports[i];
        std::string line = port.devicePath;
        if (port.usb) {
            line += "  USB " + port.vendorId + ":" + port.productId;
            for (const std::string* field : {&port.manufacturer, &port.product})
                if (!field->empty())
                    line += "  " + *field;
            if (!port.serial.empty())
                line += "  serial " + port.serial;
        } else if (!port.uartType.empty()) {
            const char* uart = UartName(port.uartType);
            line += std::string("  on-board UART ") + (uart ? uart : "type " + port.uartType);
        }
        if (!port.driver.empty())
            line += "  (" + port.driver + ")";
        out += ShownName(line) + "\n";
        for (const std::string& link : port.byId)
            out += "    " + ShownName(link) + "\n";
        if (i < access.size() && !access[i].allowed) {
            out += "    you may not open it";
            if (!access[i].group.empty())
                out += ": add your user to the " + access[i].group + " group (sudo usermod -aG " +
                       access[i].group + " $USER) and log in again";
            out += "\n";
        }
    }
    return out;
}
