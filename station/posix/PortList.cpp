#include "PortList.h"

#include "LatencyTimer.h"
#include "SlowAdapterNotice.h"
#include "SystemTerminals.h"
#include "base/ShownName.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names in the order of their numbers: ttyS2 before ttyS10. Runs of digits
// compare by value, everything else byte by byte.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA]))
                ++endA;
            while (endB < b.size() && digit(b[endB]))
                ++endB;
            // Leading zeros aside, the longer run is the larger number.
            while (i + 1 < endA && a[i] == '0')
                ++i;
            while (j + 1 < endB && b[j] == '0')
                ++j;
            if (endA - i != endB - j)
                return endA - i < endB - j;
            const int order = a.compare(i, endA - i, b, j, endB - j);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // the same but for leading zeros: still one order
}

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
    std::sort(names.begin(), names.end(), NaturalLess);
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

// The device a by-id link names, as the machine sees it: /dev/ttyUSB0 for
// ../../ttyUSB0 in /dev/serial/by-id.
std::string LinkedDevice(const std::string& link, const std::string& target) {
    if (target.empty())
        return {};
    const std::filesystem::path resolved = target[0] == '/'
                                               ? std::filesystem::path(target)
                                               : std::filesystem::path(link).parent_path() / target;
    return resolved.lexically_normal().string();
}

// sysfs spells the '/' of a device's name as '!' (a name has no folders
// there): class/tty/usb!ttyU0 is the device usb/ttyU0.
std::string DeviceName(std::string sysfsName) {
    std::replace(sysfsName.begin(), sysfsName.end(), '!', '/');
    return sysfsName;
}

// The serial core's port type of ARM's PL011 (PORT_AMBA; the PL010 of ARM's old
// Integrator boards shares it).
constexpr int kPortPl011 = 32;

// A slot of the serial core (any driver's: serial8250, uart-pl011, imx, ...)
// where no UART can be used: the core found none answering at its address
// (type 0, PORT_UNKNOWN), or the slot has no clock, so no line speed can be
// set on it. The PL011's driver reads its clock only when the port is first
// opened: until then its uartclk says 0, and it is there all the same. A
// tty outside the serial core has neither attribute.
bool EmptyUartSlot(const std::string& tty, const std::string& type) {
    const int port = std::atoi(type.c_str());
    if (port == 0)
        return true;
    return port != kPortPl011 && Exists(tty + "/uartclk") &&
           std::atol(Attribute(tty + "/uartclk").c_str()) == 0;
}

// The hardware behind a tty as its driver knows it. Newer kernels put two
// devices of the serial core's own (bus serial-base: a controller, and in
// it a port, driven by "ctrl" and "port") between a UART and its tty: the
// UART is the first device above them.
std::string UartHardware(std::string hardware, const std::string& devicesRoot) {
    while (hardware.size() > devicesRoot.size() &&
           BaseName(LinkTarget(hardware + "/subsystem")) == "serial-base")
        hardware = Parent(hardware);
    return hardware;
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

// The serial core's port types a person knows by name (its PORT_ numbers):
// the 8250 family, and the PL011 of ARM boards. nullptr for any other.
const char* UartName(const std::string& type) {
    static const struct {
        int type;
        const char* name;
    } kNames[] = {{1, "8250"},     {2, "16450"},     {3, "16550"},   {4, "16550A"},
                  {5, "Cirrus"},   {6, "16650"},     {7, "16650V2"}, {8, "16750"},
                  {9, "Startech"}, {10, "16C950"},   {11, "16654"},  {12, "16850"},
                  {13, "RSA"},     {14, "NS16550A"}, {15, "XScale"}, {kPortPl011, "PL011"}};
    const int n = std::atoi(type.c_str());
    for (const auto& entry : kNames)
        if (entry.type == n)
            return entry.name;
    return nullptr;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfs, const std::string& dev) {
    const std::string classDir = sysfs + "/class/tty";
    const std::string devicesRoot = RealPath(sysfs + "/devices");
    const std::string byIdDir = dev + "/serial/by-id";
    std::vector<std::pair<std::string, std::string>> byId; // link, device path
    for (const std::string& link : Entries(byIdDir)) {
        const std::string path = "/dev/serial/by-id/" + link;
        byId.emplace_back(path, LinkedDevice(path, LinkTarget(byIdDir + "/" + link)));
    }

    const std::vector<std::string> consoles = KernelConsoles(sysfs);
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : Entries(classDir)) {
        const std::string tty = classDir + "/" + name;
        if (!Exists(tty + "/device"))
            continue; // a virtual terminal, the console, a pseudo-terminal
        SerialPortInfo port;
        port.name = DeviceName(name);
        port.devicePath = "/dev/" + port.name;
        if (Exists(tty + "/type")) {
            port.uartType = Attribute(tty + "/type");
            if (EmptyUartSlot(tty, port.uartType))
                continue;
        }
        const std::string hardware = RealPath(tty + "/device");
        const std::string uart = UartHardware(hardware, devicesRoot);
        port.driver = BaseName(LinkTarget(uart + "/driver"));
        port.pciCard = !port.uartType.empty() && BaseName(LinkTarget(uart + "/subsystem")) == "pci";
        ReadUsbIdentity(hardware, devicesRoot, port);
        port.latencyTimerMs = LatencyTimerOfTty(tty);
        port.kernelConsole = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
        for (const auto& [link, device] : byId)
            if (device == port.devicePath)
                port.byId.push_back(link);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.devicePath, b.devicePath);
    });
    return ports;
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
            line += std::string(port.pciCard ? "  PCI card UART " : "  on-board UART ") +
                    (uart ? uart : "type " + port.uartType);
        }
        if (!port.driver.empty())
            line += "  (" + port.driver + ")";
        const bool slow = IsSlowLatencyTimer(port.latencyTimerMs);
        if (port.latencyTimerMs >= 0)
            line += "  latency timer " + std::to_string(port.latencyTimerMs) + " ms" +
                    (slow ? ": slow" : "");
        if (port.kernelConsole)
            line += "  the kernel's console: a glob leaves it out";
        out += ShownName(line) + "\n";
        for (const std::string& link : port.byId)
            out += "    " + ShownName(link) + "\n";
        if (slow)
            out += "    qpkload asks for 1 ms as it opens it; for good, and for other programs, "
                   "this udev rule:\n      " +
                   std::string(kLatencyTimerUdevRule) + "\n";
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
