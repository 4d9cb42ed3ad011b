// qpkload --list against a folder laid out as sysfs and /dev lay out USB
// adapters on usb-serial (ttyUSB: two FTDI adapters, one with the driver's
// 16 ms latency timer and one at 1 ms, and a CH340) and cdc_acm (ttyACM,
// and one whose node lies in a folder of /dev), on-board UARTs of three
// drivers (one behind the serial core's own devices), some that answer and
// some slots with nothing behind them, a virtual terminal, and the kernel's
// console on one of the UARTs;
// and who may open a device, as the kernel judges it.
#include "station/posix/PortList.h"

#include "TempPath.h"
#include "station/Ports.h"
#include "station/posix/LatencyTimer.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class SysfsTree {
public:
    SysfsTree() : m_root(TempPath("sysfs-tree")) {
        std::filesystem::remove_all(m_root);
        const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1";
        // An FTDI adapter: USB device 1-2, interface 1-2:1.0, usb-serial port ttyUSB0.
        File(usb + "/1-2/idVendor", "0403");
        File(usb + "/1-2/idProduct", "6001");
        File(usb + "/1-2/manufacturer", "FTDI");
        File(usb + "/1-2/product", "FT232R USB UART");
        File(usb + "/1-2/serial", "A50285BI");
        File(usb + "/1-2/1-2:1.0/bInterfaceNumber", "00");
        Link(usb + "/1-2/1-2:1.0/ttyUSB0/driver",
             "../../../../../../bus/usb-serial/drivers/ftdi_sio");
        Link(usb + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
        Link("sys/class/tty/ttyUSB0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/"
                                      "ttyUSB0/tty/ttyUSB0");
        // ftdi_sio shows the adapter's latency timer on the port: its 16 ms
        // default here; the tty's device number leads there too.
        File(usb + "/1-2/1-2:1.0/ttyUSB0/latency_timer", "16");
        Link("sys/dev/char/188:0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/"
                                   "ttyUSB0/tty/ttyUSB0");
        // A second FTDI adapter, its timer set to 1 ms (a udev rule, or low
        // latency taken), and a CH340 on ch341, which has no timer to show.
        UsbSerial("1-5", "0403", "6015", "ftdi_sio", "ttyUSB1", "1");
        UsbSerial("1-6", "1a86", "7523", "ch341", "ttyUSB2", nullptr);
        // A cdc_acm board whose product string carries an escape sequence.
        File(usb + "/1-3/idVendor", "2341");
        File(usb + "/1-3/idProduct", "0043");
        File(usb + "/1-3/product", "Uno\x1b[2J");
        File(usb + "/1-3/1-3:1.0/bInterfaceNumber", "00");
        Link(usb + "/1-3/1-3:1.0/driver", "../../../../../bus/usb/drivers/cdc_acm");
        Link(usb + "/1-3/1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
        Link("sys/class/tty/ttyACM0",
             "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
        // A driver that puts its node in a folder, /dev/usb/ttyU0: sysfs
        // spells the '/' of a device's name as '!'.
        File(usb + "/1-4/idVendor", "067b");
        File(usb + "/1-4/idProduct", "2303");
        File(usb + "/1-4/1-4:1.0/bInterfaceNumber", "00");
        Link(usb + "/1-4/1-4:1.0/driver", "../../../../../bus/usb/drivers/cdc_acm");
        Link(usb + "/1-4/1-4:1.0/tty/usb!ttyU0/device", "../../../1-4:1.0");
        Link("sys/class/tty/usb!ttyU0",
             "../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/tty/usb!ttyU0");
        Link("dev/serial/by-id/usb-Prolific_PL2303-if00", "../../usb/ttyU0");
        // On-board UARTs of serial8250: ttyS0, ttyS2 and ttyS10 answered
        // (16550A); nothing answered at ttyS1; ttyS4 is a spare slot with a
        // type set for it but no clock, so it cannot run at any speed.
        Uart("serial8250", "ttyS0", "4", "1843200");
        Uart("serial8250", "ttyS1", "0", "1843200");
        Uart("serial8250", "ttyS2", "4", "1843200");
        Uart("serial8250", "ttyS10", "4", "1843200");
        Uart("serial8250", "ttyS4", "4", "0");
        // A UART that PNP found, as newer kernels lay it out: the serial
        // core's controller and port devices (bus serial-base) between the
        // hardware, driven by 8250_pnp ("serial"), and the tty.
        const std::string pnp = "sys/devices/pnp0/00:01";
        Link(pnp + "/driver", "../../../bus/pnp/drivers/serial");
        Link(pnp + "/00:01:0/subsystem", "../../../../bus/serial-base");
        Link(pnp + "/00:01:0/driver", "../../../../bus/serial-base/drivers/ctrl");
        Link(pnp + "/00:01:0/00:01:0.0/subsystem", "../../../../../bus/serial-base");
        Link(pnp + "/00:01:0/00:01:0.0/driver", "../../../../../bus/serial-base/drivers/port");
        const std::string pnpTty = pnp + "/00:01:0/00:01:0.0/tty/ttyS3";
        File(pnpTty + "/type", "4");
        File(pnpTty + "/uartclk", "1843200");
        Link(pnpTty + "/device", "../../../00:01:0.0");
        Link("sys/class/tty/ttyS3", "../../devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS3");
        // A PCI card's UART (8250_pci, whose driver is "serial" too).
        const std::string card = "sys/devices/pci0000:00/0000:00:02.0";
        Link(card + "/driver", "../../../bus/pci/drivers/serial");
        Link(card + "/subsystem", "../../../bus/pci");
        File(card + "/tty/ttyS5/type", "4");
        File(card + "/tty/ttyS5/uartclk", "1843200");
        Link(card + "/tty/ttyS5/device", "../../../0000:00:02.0");
        Link("sys/class/tty/ttyS5", "../../devices/pci0000:00/0000:00:02.0/tty/ttyS5");
        // An SoC's UARTs on another driver: ttyAMA0 answered, ttyAMA1 did
        // not. The PL011's driver reads its clock when the port is first
        // opened: until then its uartclk says 0. ttySC0 is a UART of a type
        // the listing has no name for.
        Uart("uart-pl011", "ttyAMA0", "32", "0");
        Uart("uart-pl011", "ttyAMA1", "0", "0");
        Uart("sh-sci", "ttySC0", "53", "66666666");
        // A virtual terminal: no hardware behind it. The kernel writes its
        // messages there and to ttyS0.
        File("sys/devices/virtual/tty/tty0/dev", "4:0");
        Link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
        File("sys/devices/virtual/tty/console/active", "tty0 ttyS0");
        Link("sys/class/tty/console", "../../devices/virtual/tty/console");
        for (const char* driver :
             {"bus/usb-serial/drivers/ftdi_sio", "bus/usb-serial/drivers/ch341",
              "bus/usb/drivers/cdc_acm", "bus/platform/drivers/serial8250",
              "bus/platform/drivers/uart-pl011", "bus/platform/drivers/sh-sci",
              "bus/pnp/drivers/serial", "bus/serial-base/drivers/ctrl",
              "bus/serial-base/drivers/port", "bus/pci/drivers/serial"})
            Dir(std::string("sys/") + driver);
        Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    }
    ~SysfsTree() { std::filesystem::remove_all(m_root); }
    std::string Sysfs() const { return m_root + "/sys"; }
    std::string Dev() const { return m_root + "/dev"; }

private:
    void Dir(const std::string& relative) {
        std::filesystem::create_directories(m_root + "/" + relative);
    }
    void File(const std::string& relative, const std::string& line) {
        Dir(relative.substr(0, relative.find_last_of('/')));
        std::ofstream(m_root + "/" + relative) << line << "\n";
    }
    void Link(const std::string& relative, const std::string& target) {
        Dir(relative.substr(0, relative.find_last_of('/')));
        if (!std::filesystem::is_symlink(m_root + "/" + relative))
            std::filesystem::create_symlink(target, m_root + "/" + relative);
    }
    // A USB adapter with one port of usb-serial, as ttyUSB0 above; timer:
    // its latency_timer, or null for none.
    void UsbSerial(const std::string& device, const char* vendor, const char* product,
                   const std::string& driver, const std::string& name, const char* timer) {
        const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + device;
        const std::string port = usb + "/" + device + ":1.0/" + name;
        File(usb + "/idVendor", vendor);
        File(usb + "/idProduct", product);
        File(usb + "/" + device + ":1.0/bInterfaceNumber", "00");
        Link(port + "/driver", "../../../../../../bus/usb-serial/drivers/" + driver);
        Link(port + "/tty/" + name + "/device", "../../../" + name);
        if (timer)
            File(port + "/latency_timer", timer);
        Link("sys/class/tty/" + name, "../../" + port.substr(4) + "/tty/" + name);
    }
    // A slot of the serial core: its tty holds what the core found there.
    void Uart(const std::string& driver, const std::string& name, const char* type,
              const char* clock) {
        const std::string hardware = "sys/devices/platform/" + driver;
        Link(hardware + "/driver", "../../../bus/platform/drivers/" + driver);
        const std::string node = hardware + "/tty/" + name;
        File(node + "/type", type);
        File(node + "/uartclk", clock);
        Link(node + "/device", "../../../" + driver);
        Link("sys/class/tty/" + name, "../../devices/platform/" + driver + "/tty/" + name);
    }

    std::string m_root;
};

const SerialPortInfo* Find(const std::vector<SerialPortInfo>& ports, const std::string& path) {
    for (const SerialPortInfo& port : ports)
        if (port.devicePath == path)
            return &port;
    return nullptr;
}

TEST(PortList, FindsUsbAdaptersAndAnsweringUartsWithTheirIdentity) {
    SysfsTree tree;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(tree.Sysfs(), tree.Dev());

    const SerialPortInfo* acm = Find(ports, "/dev/ttyACM0");
    ASSERT_NE(acm, nullptr);
    EXPECT_TRUE(acm->usb);
    EXPECT_EQ(acm->vendorId, "2341");
    EXPECT_EQ(acm->driver, "cdc_acm");
    EXPECT_EQ(acm->interfaceNumber, "00");
    EXPECT_TRUE(acm->byId.empty());

    const SerialPortInfo* uart = Find(ports, "/dev/ttyS0");
    ASSERT_NE(uart, nullptr);
    EXPECT_FALSE(uart->usb);
    EXPECT_EQ(uart->uartType, "4");
    EXPECT_EQ(uart->driver, "serial8250");
    EXPECT_TRUE(uart->kernelConsole);

    const SerialPortInfo* pnp = Find(ports, "/dev/ttyS3");
    ASSERT_NE(pnp, nullptr);
    EXPECT_EQ(pnp->driver, "serial"); // not the serial core's "port"

    const SerialPortInfo* ftdi = Find(ports, "/dev/ttyUSB0");
    ASSERT_NE(ftdi, nullptr);
    EXPECT_TRUE(ftdi->usb);
    EXPECT_EQ(ftdi->vendorId + ":" + ftdi->productId, "0403:6001");
    EXPECT_EQ(ftdi->manufacturer, "FTDI");
    EXPECT_EQ(ftdi->product, "FT232R USB UART");
    EXPECT_EQ(ftdi->serial, "A50285BI");
    EXPECT_EQ(ftdi->driver, "ftdi_sio");
    EXPECT_FALSE(ftdi->kernelConsole);
    EXPECT_EQ(ftdi->byId, (std::vector<std::string>{
                              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}));

    const SerialPortInfo* inFolder = Find(ports, "/dev/usb/ttyU0");
    ASSERT_NE(inFolder, nullptr);
    EXPECT_EQ(inFolder->name, "usb/ttyU0");
    EXPECT_EQ(inFolder->vendorId + ":" + inFolder->productId, "067b:2303");
    EXPECT_EQ(inFolder->byId,
              (std::vector<std::string>{"/dev/serial/by-id/usb-Prolific_PL2303-if00"}));
}

// The driver behind each device, and the latency timer where the driver
// shows one (ftdi_sio): read from the same sysfs as the notice of a slow
// adapter reads it by the tty's device number.
TEST(PortList, NamesEachDevicesDriverAndItsLatencyTimer) {
    SysfsTree tree;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(tree.Sysfs(), tree.Dev());
    struct Case {
        const char* path;
        const char* driver;
        int timerMs; // -1: none shown
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "ftdi_sio", 16},  {"/dev/ttyUSB1", "ftdi_sio", 1},
        {"/dev/ttyUSB2", "ch341", -1},     {"/dev/ttyACM0", "cdc_acm", -1},
        {"/dev/usb/ttyU0", "cdc_acm", -1}, {"/dev/ttyS0", "serial8250", -1},
    };
    for (const Case& c : cases) {
        const SerialPortInfo* port = Find(ports, c.path);
        ASSERT_NE(port, nullptr) << c.path;
        EXPECT_EQ(port->driver, c.driver) << c.path;
        EXPECT_EQ(port->latencyTimerMs, c.timerMs) << c.path;
    }
    EXPECT_EQ(LatencyTimerMs(tree.Sysfs(), makedev(188, 0)), 16);
}

// --list reads the sysfs that QPKLOAD_SYSFS names, as the notice does.
TEST(PortList, ListingReadsTheSysfsTheEnvironmentNames) {
    SysfsTree tree;
    ASSERT_EQ(::setenv("QPKLOAD_SYSFS", tree.Sysfs().c_str(), 1), 0);
    const std::string listing = PortListing();
    ASSERT_EQ(::unsetenv("QPKLOAD_SYSFS"), 0);
    EXPECT_NE(listing.find("/dev/ttyUSB0  USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  "
                           "(ftdi_sio)  latency timer 16 ms: slow\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("/dev/ttyUSB1  USB 0403:6015  (ftdi_sio)  latency timer 1 ms\n"),
              std::string::npos)
        << listing;
}

// Every device once, by name with its numbers in order (ttyS2 before
// ttyS10); of the UART slots only those where a UART answered, whatever
// the driver.
TEST(PortList, ListsTheDevicesInTheOrderOfTheirNumbers) {
    SysfsTree tree;
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : ListSerialPorts(tree.Sysfs(), tree.Dev()))
        paths.push_back(port.devicePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyAMA0", "/dev/ttyS0",
                                               "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS5",
                                               "/dev/ttyS10", "/dev/ttySC0", "/dev/ttyUSB0",
                                               "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/usb/ttyU0"}));
}

TEST(PortList, ListsEachDeviceWithItsStableNameAndTheFixForAccess) {
    SysfsTree tree;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(tree.Sysfs(), tree.Dev());
    ASSERT_EQ(ports.size(), 12u);
    DeviceAccess denied;
    denied.group = "dialout";
    const DeviceAccess allowed{true, ""};
    const std::string expected =
        "/dev/ttyACM0  USB 2341:0043  Uno\\x1b[2J  (cdc_acm)\n"
        "/dev/ttyAMA0  on-board UART PL011  (uart-pl011)\n"
        "/dev/ttyS0  on-board UART 16550A  (serial8250)  the kernel's console: a glob leaves it "
        "out\n"
        "/dev/ttyS2  on-board UART 16550A  (serial8250)\n"
        "/dev/ttyS3  on-board UART 16550A  (serial)\n"
        "/dev/ttyS5  PCI card UART 16550A  (serial)\n"
        "/dev/ttyS10  on-board UART 16550A  (serial8250)\n"
        "/dev/ttySC0  on-board UART type 53  (sh-sci)\n"
        "/dev/ttyUSB0  USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  (ftdi_sio)  "
        "latency timer 16 ms: slow\n"
        "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
        "    qpkload asks for 1 ms as it opens it; for good, and for other programs, this udev "
        "rule:\n"
        "      ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
        "ATTR{latency_timer}=\"1\"\n"
        "    you may not open it: add your user to the dialout group (sudo usermod -aG dialout "
        "$USER) and log in again\n"
        "/dev/ttyUSB1  USB 0403:6015  (ftdi_sio)  latency timer 1 ms\n"
        "/dev/ttyUSB2  USB 1a86:7523  (ch341)\n"
        "/dev/usb/ttyU0  USB 067b:2303  (cdc_acm)\n"
        "    /dev/serial/by-id/usb-Prolific_PL2303-if00\n";
    std::vector<DeviceAccess> access(ports.size(), allowed);
    access[8] = denied; // ttyUSB0
    EXPECT_EQ(FormatPortList(ports, access), expected);
    EXPECT_EQ(FormatPortList({}, {}), "no serial devices found\n");
}

// The entries of a POSIX access ACL as the kernel stores it in the
// system.posix_acl_access attribute (version 2, then tag, permissions, id).
std::string AclAttribute(const std::vector<std::array<unsigned, 3>>& entries) {
    std::string bytes;
    const auto put = [&bytes](unsigned value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}
constexpr unsigned kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                   kOther = 0x20;
constexpr unsigned kAnyId = 0xFFFFFFFF;

std::string NameOfGroup(gid_t gid) {
    const struct group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// Access as the kernel judges it for the user who runs qpkload, ACLs
// included, and the group offered as the fix. Root passes every check, so
// the table runs in a child process as nobody (uid and gid 65534) against
// files root made for it.
TEST(PortList, AccessIsWhatTheKernelAllows) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of other owners and to be another user";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534, kDialout = 20, kNone = 0xFFFFFFFF;
    const std::string dir = TempPath("access");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);

    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        std::vector<std::array<unsigned, 3>> acl; // empty: none
        bool allowed;
        gid_t offered; // the group offered as the fix, or kNone
    };
    const Case cases[] = {
        {"group-member", 0660, 0, kNogroup, {}, true, kNone},
        {"not-a-member", 0660, 0, kDialout, {}, false, kDialout},
        {"group-reads", 0640, 0, kNogroup, {}, false, kNone},
        {"owner", 0600, kNobody, kDialout, {}, true, kNone},
        {"anyone", 0666, 0, kDialout, {}, true, kNone},
        {"root-alone", 0600, 0, kDialout, {}, false, kNone},
        // An ACL that lets nobody in where the mode would not.
        {"acl-user",
         0660,
         0,
         kDialout,
         {{kUserObj, 6, kAnyId},
          {kUser, 6, kNobody},
          {kGroupObj, 6, kAnyId},
          {kMask, 6, kAnyId},
          {kOther, 0, kAnyId}},
         true,
         kNone},
        // One that keeps nobody out where the mode would let anyone in: no
        // group lets a user named in the ACL in.
        {"acl-denies",
         0666,
         0,
         kDialout,
         {{kUserObj, 6, kAnyId},
          {kUser, 0, kNobody},
          {kGroupObj, 6, kAnyId},
          {kMask, 6, kAnyId},
          {kOther, 6, kAnyId}},
         false,
         kNone},
        // A group named in the ACL may, the owning group may not.
        {"acl-group",
         0660,
         0,
         0,
         {{kUserObj, 6, kAnyId},
          {kGroupObj, 0, kAnyId},
          {kGroup, 6, kDialout},
          {kMask, 6, kAnyId},
          {kOther, 0, kAnyId}},
         false,
         kDialout},
        // The mask takes the group's writing away.
        {"acl-masked",
         0640,
         0,
         0,
         {{kUserObj, 6, kAnyId},
          {kGroupObj, 0, kAnyId},
          {kGroup, 6, kDialout},
          {kMask, 4, kAnyId},
          {kOther, 0, kAnyId}},
         false,
         kNone},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        std::ofstream(path) << "";
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << path;
        const std::string acl = c.acl.empty() ? std::string() : AclAttribute(c.acl);
        if (!acl.empty() &&
            ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system keeps no ACLs: " << std::strerror(errno);
    }

    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        const gid_t groups[] = {kNogroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        std::string verdicts;
        for (const Case& c : cases) {
            const DeviceAccess access = AccessTo(dir + "/" + c.name);
            verdicts += (access.allowed ? "y " : "n ") + access.group + "\n";
        }
        const bool written = ::write(results[1], verdicts.data(), verdicts.size()) ==
                             static_cast<ssize_t>(verdicts.size());
        ::_exit(written ? 0 : 101);
    }
    ::close(results[1]);
    std::string verdicts;
    char buffer[256];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;)
        verdicts.append(buffer, static_cast<size_t>(n));
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::string expected;
    for (const Case& c : cases)
        expected +=
            (c.allowed ? "y " : "n ") + (c.offered == kNone ? "" : NameOfGroup(c.offered)) + "\n";
    EXPECT_EQ(verdicts, expected);
    EXPECT_FALSE(AccessTo(dir + "/not-there").allowed);
}

} // namespace
