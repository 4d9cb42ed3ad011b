// qpkload: loads a .QPK firmware image into satellite receivers over serial
// lines, one or many at once, from a terminal or a script.
#include "Options.h"
#include "Platform.h"
#include "Station.h"
#include "station/Ports.h"

#include "version.h"

#include <cstdio>

#ifdef _WIN32
// Windows starts the program in win32/Main.cpp, which hands the arguments over in UTF-8.
int QpkloadMain(int argc, char* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
    OpenClosedStandardStreams();
    QpkloadOptions options;
    std::string error;
    std::vector<std::string> devices;
    std::vector<std::string> unmatched;
    // One line, for a service's journal as for a person: --help has the rest.
    if (!ParseOptions(argc, argv, options, error) ||
        (!options.help && !options.version && !options.list &&
         !ExpandDeviceNames(options.devices, devices, error,
                            options.repeat ? &unmatched : nullptr))) {
        std::fprintf(stderr, "qpkload: %s (qpkload --help lists the options)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("qpkload %s\n", LOADER_VERSION_TEXT);
        return 0;
    }
    if (options.list) {
        std::fputs(PortListing().c_str(), stdout);
        return 0;
    }
    PrepareForManyLines();
    CStation station(options, std::move(devices), std::move(unmatched));
    return station.Run();
}
