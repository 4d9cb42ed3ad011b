// The station's views: the JSON events of a station's devices and file.
#include "qpkload/StationView.h"
#include "qpkload/TerminalText.h"
#include "qpkload/Views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the views wrote: stdout as the terminal gets it, stderr apart.
class MemoryRunOut : public CRunOut {
public:
    void Print(std::string bytes) override { m_out += bytes; }
    void Redraw(std::string bytes) override { m_out += bytes; }
    void PrintError(std::string bytes) override { m_err += bytes; }
    std::string TakeOut() { return std::exchange(m_out, std::string()); }
    std::string TakeErr() { return std::exchange(m_err, std::string()); }

private:
    std::string m_out;
    std::string m_err;
};

std::vector<std::string> DeviceNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("/dev/ttyUSB" + std::to_string(i));
    return names;
}

// JSON lines of a station: a device not there (said as given, on stderr as
// well), the file changed on disk, and a run refused still ending with its
// summary.
TEST(JsonView, StationEventsAndTheirLinesOnStderr) {
    struct Case {
        const char* what;
        void (*act)(IStationView&);
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"a device not there yet",
         [](IStationView& view) { view.Unavailable(1, "/dev/ttyUSB1 does not exist"); },
         "{\"schema\":1,\"event\":\"unavailable\",\"device\":\"/dev/ttyUSB1\","
         "\"reason\":\"/dev/ttyUSB1 does not exist\"}\n",
         "qpkload: /dev/ttyUSB1: /dev/ttyUSB1 does not exist\n"},
        {"the file changed on disk", [](IStationView& view) { view.FileChanged("fw.qpk"); },
         "{\"schema\":1,\"event\":\"file_changed\",\"file\":\"fw.qpk\",\"reason\":\"fw.qpk changed "
         "on disk: the station goes on loading the image it began with; restart it to load the "
         "new one\"}\n",
         "qpkload: fw.qpk changed on disk: the station goes on loading the image it began with; "
         "restart it to load the new one\n"},
        {"a refused run",
         [](IStationView& view) {
             view.Refused(TextId::ChooseFile, "cannot open fw.qpk: No such file or directory", 12);
             RunSummary summary;
             summary.repeat = true;
             summary.status = 12;
             summary.devices = {DeviceTally{"/dev/ttyUSB0", 0, 0, {}},
                                DeviceTally{"/dev/ttyUSB1", 0, 0, {}}};
             view.Summary(summary);
         },
         "{\"schema\":1,\"event\":\"refused\",\"reason\":\"cannot open fw.qpk: No such file or "
         "directory\",\"status\":12}\n"
         "{\"schema\":1,\"event\":\"summary\",\"status\":12,\"loaded\":0,\"failed\":0,\"seconds\":"
         "0.000}\n",
         "qpkload: cannot open fw.qpk: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        MemoryRunOut out;
        const std::unique_ptr<IStationView> view = MakeJsonView(true, out, DeviceNames(2));
        c.act(*view);
        EXPECT_EQ(out.TakeOut(), c.out) << c.what;
        EXPECT_EQ(out.TakeErr(), c.err) << c.what;
    }
}

} // namespace
