// qpkload's command line:
// qpkload [--device PATH]... [--speed BAUD] [--repeat] [--json] [--log LOG] [--quiet]
//         [--mqtt URL [--mqtt-credentials FILE] [--mqtt-ca FILE] [--mqtt-client-id ID]]
//         [--http ADDRESS:PORT [--http-token-file TOKEN]] FILE
// qpkload --list
#pragma once

#include "serial/LineSpeeds.h"

#include <string>
#include <vector>

#ifdef _WIN32
constexpr const char* kDefaultDevice = "COM1";
#else
constexpr const char* kDefaultDevice = "/dev/ttyUSB0";
#endif

// A command line that is wrong, or asks for what cannot be done (a glob that
// matches nothing, but in a station, which waits for one; a log that cannot
// be opened): nothing is loaded.
constexpr int kExitUsage = 2;

struct QpkloadOptions {
    // As given, each a device, a comma list or (on Linux) a glob: expanded
    // by ExpandDeviceNames (station/Ports.h). None given: kDefaultDevice.
    std::vector<std::string> devices;
    unsigned speed = kDefaultLineSpeed;
    std::string file;
    bool quiet = false;
    bool repeat = false; // a station: the next receiver on each line, until stopped
    bool json = false;   // JSON events on stdout
    std::string log;     // where each unit's end is recorded (UnitLog.h); empty: nowhere
    // Linux: the broker the records are published to from the log
    // (qpkload/mqtt), as given; empty: none.
    std::string mqtt;
    std::string mqttCredentials; // a file: the user's name, then the password
    std::string mqttCa;          // a file: the CA that vouches for an mqtts:// broker
    std::string mqttClientId;    // empty: one of the station's host and log
    std::string http;            // --http ADDRESS:PORT: the page's address; empty: no page
    std::string httpTokenFile;   // the page's control token; empty: a read-only page
    bool list = false;           // the serial ports, and nothing loaded
    bool help = false;
    bool version = false;
};

// Fills options from argv; on a mistake returns false with a one-line reason
// in error (the caller prints it and exits 2).
bool ParseOptions(int argc, const char* const argv[], QpkloadOptions& options, std::string& error);

// The usage text, for --help.
std::string UsageText();
