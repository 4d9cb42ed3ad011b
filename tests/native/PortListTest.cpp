// qpkload --list against a folder laid out as sysfs and /dev lay out a USB
// adapter on usb-serial (ttyUSB), one on cdc_acm (ttyACM), an on-board UART
// that answers and one that does not, and a virtual terminal.
#include "qpkload/posix/PortList.h"

#include "TempPath.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
        // A cdc_acm board whose product string carries an escape sequence.
        File(usb + "/1-3/idVendor", "2341");
        File(usb + "/1-3/idProduct", "0043");
        File(usb + "/1-3/product", "Uno\x1b[2J");
        File(usb + "/1-3/1-3:1.0/bInterfaceNumber", "00");
        Link(usb + "/1-3/1-3:1.0/driver", "../../../../../bus/usb/drivers/cdc_acm");
        Link(usb + "/1-3/1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
        Link("sys/class/tty/ttyACM0",
             "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
        // On-board UARTs: ttyS0 answered (16550A), ttyS1 did not.
        Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
        for (const char* name : {"ttyS0", "ttyS1"}) {
            const std::string node = std::string("sys/devices/platform/serial8250/tty/") + name;
            File(node + "/type", name[4] == '0' ? "4" : "0");
            Link(node + "/device", "../../../serial8250");
            Link(std::string("sys/class/tty/") + name,
                 std::string("../../devices/platform/serial8250/tty/") + name);
        }
        // A virtual terminal: no hardware behind it.
        File("sys/devices/virtual/tty/tty0/dev", "4:0");
        Link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
        for (const char* driver : {"bus/usb-serial/drivers/ftdi_sio", "bus/usb/drivers/cdc_acm",
                                   "bus/platform/drivers/serial8250"})
            Dir(std::string("sys/") + driver);
        Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    }
    ~SysfsTree() { std::filesystem::remove_all(m_root); }
    const std::string& Root() const { return m_root; }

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
        std::filesystem::create_symlink(target, m_root + "/" + relative);
    }

    std::string m_root;
};

TEST(PortList, FindsUsbAdaptersAndAnsweringUartsWithTheirIdentity) {
    SysfsTree tree;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(tree.Root());
    ASSERT_EQ(ports.size(), 3u);

    EXPECT_EQ(ports[0].devicePath, "/dev/ttyACM0");
    EXPECT_TRUE(ports[0].usb);
    EXPECT_EQ(ports[0].vendorId, "2341");
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].interfaceNumber, "00");
    EXPECT_TRUE(ports[0].byId.empty());

    EXPECT_EQ(ports[1].devicePath, "/dev/ttyS0");
    EXPECT_FALSE(ports[1].usb);
    EXPECT_EQ(ports[1].uartType, "4");
    EXPECT_EQ(ports[1].driver, "serial8250");

    const SerialPortInfo& ftdi = ports[2];
    EXPECT_EQ(ftdi.devicePath, "/dev/ttyUSB0");
    EXPECT_TRUE(ftdi.usb);
    EXPECT_EQ(ftdi.vendorId + ":" + ftdi.productId, "0403:6001");
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.serial, "A50285BI");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.byId, (std::vector<std::string>{
                             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}));
}

TEST(PortList, ListsEachDeviceWithItsStableNameAndTheFixForAccess) {
    SysfsTree tree;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(tree.Root());
    ASSERT_EQ(ports.size(), 3u);
    DeviceAccess denied;
    denied.group = "dialout";
    const std::string expected =
        "/dev/ttyACM0  USB 2341:0043  Uno\\x1b[2J  (cdc_acm)\n"
        "/dev/ttyS0  on-board UART 16550A  (serial8250)\n"
        "/dev/ttyUSB0  USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  (ftdi_sio)\n"
        "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
        "    you may not open it: add your user to the dialout group (sudo usermod -aG dialout "
        "$USER) and log in again\n";
    EXPECT_EQ(FormatPortList(ports, {DeviceAccess{true, ""}, DeviceAccess{true, ""}, denied}),
              expected);
    EXPECT_EQ(FormatPortList({}, {}), "no serial devices found\n");
}

TEST(PortList, AccessFollowsTheModeOwnerAndGroups) {
    const gid_t dialout = 20;
    struct Case {
        mode_t mode;
        uid_t owner, uid;
        std::vector<gid_t> groups;
        bool allowed;
        bool groupWouldHelp;
    };
    const Case cases[] = {
        {0660, 0, 1000, {dialout}, true, false},  // a member of the device's group
        {0660, 0, 1000, {100}, false, true},      // not a member: joining helps
        {0640, 0, 1000, {dialout}, false, false}, // the group may only read
        {0600, 1000, 1000, {}, true, false},      // the owner
        {0666, 0, 1000, {}, true, false},         // anyone
        {0600, 0, 1000, {dialout}, false, false}, // root's alone: no group helps
        {0000, 5, 0, {}, true, false},            // root
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_mode = S_IFCHR | c.mode;
        st.st_uid = c.owner;
        st.st_gid = dialout;
        const DeviceAccess access = AccessFor(st, c.uid, c.groups);
        EXPECT_EQ(access.allowed, c.allowed) << std::oct << c.mode;
        EXPECT_EQ(!access.group.empty(), c.groupWouldHelp) << std::oct << c.mode;
    }
}

} // namespace
