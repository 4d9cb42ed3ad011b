// qpkload's --device values: comma lists and globs expanded once, by-id names
// kept, and the mistakes that make a wrong command line.
#include "qpkload/posix/DeviceList.h"

#include "TempPath.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(DeviceList, ExpandsCommaListsAndGlobsAndRefusesWhatCannotBeMeant) {
    const std::string dir = TempPath("devices");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/by-id");
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"})
        std::ofstream(dir + "/" + name) << "";
    std::filesystem::create_symlink("../ttyUSB1", dir + "/by-id/usb-FTDI_A50285BI-if00-port0");
    const std::string byId = dir + "/by-id/usb-FTDI_A50285BI-if00-port0";

    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> devices; // empty: refused
        std::string error;                // the start of the reason
    };
    const Case cases[] = {
        {{dir + "/ttyUSB*"}, {dir + "/ttyUSB0", dir + "/ttyUSB1"}, ""},
        {{dir + "/ttyACM0," + dir + "/ttyUSB0"}, {dir + "/ttyACM0", dir + "/ttyUSB0"}, ""},
        {{dir + "/tty[A]*", byId}, {dir + "/ttyACM0", byId}, ""},
        {{dir + "/not-there"}, {dir + "/not-there"}, ""}, // opening it says why
        {{dir + "/ttyS*"}, {}, "no device matches \"" + dir + "/ttyS*\""},
        {{dir + "/ttyUSB0,," + dir + "/ttyUSB1"}, {}, "an empty device name"},
        {{byId, dir + "/ttyUSB*"}, {}, byId + " and " + dir + "/ttyUSB1 are the same device"},
        {{dir + "/ttyUSB0", dir + "/ttyUSB0"}, {}, dir + "/ttyUSB0 and " + dir + "/ttyUSB0 are"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> devices;
        std::string error;
        const bool expanded = ExpandDevices(c.given, devices, error);
        EXPECT_EQ(expanded, !c.devices.empty()) << c.given[0] << ": " << error;
        if (expanded) {
            EXPECT_EQ(devices, c.devices);
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
