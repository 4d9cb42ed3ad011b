// qpkload's --device values: comma lists and globs expanded once, names that
// exist taken as they are, by-id names kept, globs within bounds and picking
// serial lines only, and the mistakes that make a wrong command line, one
// device named twice among them.
#include "station/posix/DeviceList.h"

#include "TempPath.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct Case {
    std::vector<std::string> given;
    std::vector<std::string> devices; // empty: refused
    std::string error;                // the start of the reason
};

// sysfs: a folder laid out as /sys is; by default one that shows no console.
void Check(const std::vector<Case>& cases, const std::string& sysfs = "/nonexistent") {
    for (const Case& c : cases) {
        std::vector<std::string> devices;
        std::string error;
        const bool expanded = ExpandDevices(c.given, devices, error, sysfs);
        EXPECT_EQ(expanded, !c.devices.empty()) << c.given[0] << ": " << error;
        if (expanded) {
            EXPECT_EQ(devices, c.devices) << c.given[0];
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

class DeviceFolder {
public:
    DeviceFolder() : m_dir(TempPath("devices")) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir + "/by-id");
    }
    ~DeviceFolder() { std::filesystem::remove_all(m_dir); }
    const std::string& Dir() const { return m_dir; }
    std::string File(const std::string& name, const std::string& text = "") {
        std::filesystem::create_directories(
            std::filesystem::path(m_dir + "/" + name).parent_path());
        std::ofstream(m_dir + "/" + name) << text;
        return m_dir + "/" + name;
    }

private:
    std::string m_dir;
};

TEST(DeviceList, ExpandsCommaListsAndGlobsAndRefusesWhatCannotBeMeant) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"})
        folder.File(name);
    std::filesystem::create_symlink("../ttyUSB1", dir + "/by-id/usb-FTDI_A50285BI-if00-port0");
    const std::string byId = dir + "/by-id/usb-FTDI_A50285BI-if00-port0";

    Check({
        {{dir + "/ttyUSB*"}, {dir + "/ttyUSB0", dir + "/ttyUSB1"}, ""},
        {{dir + "/ttyACM0," + dir + "/ttyUSB0"}, {dir + "/ttyACM0", dir + "/ttyUSB0"}, ""},
        {{dir + "/tty[A]*", byId}, {dir + "/ttyACM0", byId}, ""},
        {{dir + "/not-there"}, {dir + "/not-there"}, ""}, // opening it says why
        {{dir + "/ttyS*"}, {}, "no device matches \"" + dir + "/ttyS*\""},
        {{dir + "/ttyUSB0,," + dir + "/ttyUSB1"}, {}, "an empty device name"},
        {{byId, dir + "/ttyUSB*"}, {}, byId + " and " + dir + "/ttyUSB1 are the same device"},
        {{dir + "/ttyUSB0", dir + "/ttyUSB0"}, {}, dir + "/ttyUSB0 and " + dir + "/ttyUSB0 are"},
    });
}

// A station waits for adapters to come: its globs that match nothing are
// put aside, in the order given, and every other mistake is still refused.
TEST(DeviceList, PutsAsideAStationsGlobsThatMatchNothingYet) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    folder.File("ttyUSB0");
    struct StationCase {
        std::vector<std::string> given;
        bool expanded;
        std::vector<std::string> devices;
        std::vector<std::string> unmatched;
    };
    const std::vector<StationCase> cases = {
        {{dir + "/ttyACM*"}, true, {}, {dir + "/ttyACM*"}},
        {{dir + "/ttyACM*," + dir + "/ttyUSB*", dir + "/by-id/*"},
         true,
         {dir + "/ttyUSB0"},
         {dir + "/ttyACM*", dir + "/by-id/*"}},
        {{dir + "/ttyUSB*"}, true, {dir + "/ttyUSB0"}, {}},
        {{dir + "/ttyACM*,"}, false, {}, {}},
    };
    for (const StationCase& c : cases) {
        std::vector<std::string> devices;
        std::vector<std::string> unmatched{"left over"};
        std::string error;
        EXPECT_EQ(ExpandDevices(c.given, devices, error, "/nonexistent", &unmatched), c.expanded)
            << error;
        if (!c.expanded)
            continue;
        EXPECT_EQ(devices, c.devices) << c.given[0];
        EXPECT_EQ(unmatched, c.unmatched) << c.given[0];
    }
}

// A name may hold any byte but '/' and NUL: one that names a device as it
// is means that device, even where it reads as a pattern; only a name that
// names nothing is a pattern.
TEST(DeviceList, TakesANameThatExistsAsItIs) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    for (const char* name : {"tty[1]", "tty1", "ttyX*", "ttyXY", "port?", "port1", "w\\?"})
        folder.File(name);

    Check({
        {{dir + "/tty[1]"}, {dir + "/tty[1]"}, ""}, // not tty1
        {{dir + "/ttyX*"}, {dir + "/ttyX*"}, ""},   // not ttyXY beside it
        {{dir + "/port?"}, {dir + "/port?"}, ""},
        {{dir + "/w\\?"}, {dir + "/w\\?"}, ""}, // a pattern would mean "w?"
        {{dir + "/tty[0-9]"}, {dir + "/tty1"}, ""},
        {{dir + "/port[0-9]," + dir + "/port?"}, {dir + "/port1", dir + "/port?"}, ""},
        {{dir + "/tty[1]", dir + "/tty1"}, {dir + "/tty[1]", dir + "/tty1"}, ""},
        {{dir + "/ttyX*", dir + "/ttyX[*]"}, {}, dir + "/ttyX* and " + dir + "/ttyX* are"},
    });
}

// Two nodes of one character device are one device, whatever their names:
// a copy made by mknod, or two nodes the system has for one device (the
// pseudo-terminal multiplexer at /dev/ptmx and /dev/pts/ptmx).
TEST(DeviceList, KnowsOneCharacterDeviceByItsNumber) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    std::vector<Case> cases;
    const std::string copy = dir + "/null-copy";
    if (::mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        cases.push_back({{"/dev/null", copy}, {}, "/dev/null and " + copy + " are the same"});
        cases.push_back({{copy + ",/dev/zero"}, {copy, "/dev/zero"}, ""});
    }
    struct stat multiplexer {
    }, inPts{}, link{};
    if (::stat("/dev/ptmx", &multiplexer) == 0 && ::stat("/dev/pts/ptmx", &inPts) == 0 &&
        ::lstat("/dev/ptmx", &link) == 0 && S_ISCHR(link.st_mode) &&
        multiplexer.st_rdev == inPts.st_rdev)
        cases.push_back({{"/dev/ptmx", "/dev/pts/ptmx"}, {}, "/dev/ptmx and /dev/pts/ptmx are"});
    if (cases.empty())
        GTEST_SKIP() << "no two nodes of one device here (mknod needs root)";
    Check(cases);
}

// A glob that would read half the file system is refused before it has:
// too many levels of patterns (200 of "/*" ran for minutes and took
// gigabytes), too many folder entries read (links that lead back into their
// own folder make every level twenty times the last), too many names
// matched. Within the bounds, four levels and 1,000 names are taken.
TEST(DeviceList, AGlobIsBounded) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    std::string twoHundredLevels;
    for (int i = 0; i < 200; ++i)
        twoHundredLevels += "/*";
    std::filesystem::create_directories(dir + "/loop");
    for (int i = 0; i < 20; ++i)
        std::filesystem::create_symlink(".", dir + "/loop/l" + std::to_string(i));
    std::vector<std::string> thousand;
    for (int i = 0; i <= 1024; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "many/p%04d", i);
        const std::string path = folder.File(name);
        if (i < 1000)
            thousand.push_back(path);
    }
    const std::string deep = folder.File("deep/a/b/c/ttyUSB0");

    Check({
        {{twoHundredLevels},
         {},
         "the glob \"" + twoHundredLevels + "\" has a pattern on 200 levels"},
        {{dir + "/loop/*/*/*/*"},
         {},
         "the glob \"" + dir + "/loop/*/*/*/*\" reads more than 65536"},
        {{dir + "/many/p*"}, {}, "the glob \"" + dir + "/many/p*\" matches 1025 names"},
        {{dir + "/many/p0*"}, thousand, ""},
        {{dir + "/deep/*/*/*/tty*"}, {deep}, ""},
        {{dir + "/*/*/*/*/tty*"}, {}, "the glob \"" + dir + "/*/*/*/*/tty*\" has a pattern on 5"},
    });
}

// A glob picks serial lines: the system's own terminals are left out of its
// matches by their device numbers, whatever their names, the kernel's
// console among them as sysfs names it; named as they are, they are opened.
TEST(DeviceList, AGlobLeavesOutTheTerminalsOfTheSystem) {
    DeviceFolder folder;
    const std::string dir = folder.Dir();
    const std::string sysfs = dir + "/sys";
    folder.File("sys/class/tty/console/active", "tty0 ttyS0\n");
    folder.File("sys/class/tty/ttyS0/dev", "4:64\n");
    struct Node {
        const char* name;
        unsigned majorNumber, minorNumber;
    };
    const Node nodes[] = {{"tty", 5, 0},    {"console", 5, 1},   {"ptmx", 5, 2},
                          {"tty0", 4, 0},   {"tty63", 4, 63},    {"ttyS0", 4, 64},
                          {"ttyS1", 4, 65}, {"ttyUSB0", 188, 0}, {"vcs-copy", 4, 7}};
    for (const Node& node : nodes) {
        const std::string path = dir + "/" + node.name;
        if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(node.majorNumber, node.minorNumber)) != 0)
            GTEST_SKIP() << "making device nodes needs root";
    }
    std::filesystem::create_symlink("../ttyS0", dir + "/by-id/pci-serial-console");

    Check(
        {
            {{dir + "/tty*"}, {dir + "/ttyS1", dir + "/ttyUSB0"}, ""},
            {{dir + "/v*"},
             {},
             "no device matches \"" + dir +
                 "/v*\" but terminals of the system, "
                 "which a glob leaves out (" +
                 dir + "/vcs-copy, a virtual terminal)"},
            {{dir + "/tty[0-9]*"},
             {},
             "no device matches \"" + dir +
                 "/tty[0-9]*\" but terminals of the system, which a "
                 "glob leaves out (" +
                 dir + "/tty0, a virtual terminal)"},
            {{dir + "/by-id/*"}, {}, "no device matches \"" + dir + "/by-id/*\" but terminals"},
            {{dir + "/c*"},
             {},
             "no device matches \"" + dir +
                 "/c*\" but terminals of the system, "
                 "which a glob leaves out (" +
                 dir + "/console, the system console)"},
            {{dir + "/ttyS0," + dir + "/tty0," + dir + "/console"},
             {dir + "/ttyS0", dir + "/tty0", dir + "/console"},
             ""},
        },
        sysfs);
    // The kernel's console is known by its numbers only where sysfs says.
    Check({{{dir + "/ttyS*"}, {dir + "/ttyS0", dir + "/ttyS1"}, ""}});
}

} // namespace
