#include "Options.h"

#include "TerminalText.h"
#include "serial/LineSpeeds.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define DEVICE_GLOB_NOTE ""
#define MQTT_USAGE ""
#define MQTT_OPTIONS ""
#else
#define MQTT_USAGE                                                                                 \
    "[--mqtt URL [--mqtt-credentials FILE]\n"                                                      \
    "               [--mqtt-ca FILE] [--mqtt-client-id ID]] "
#define MQTT_OPTIONS                                                                               \
    "      --mqtt URL     publish each unit's record from LOG (so --log is needed) to\n"           \
    "                     the broker mqtt://HOST[:PORT]/PREFIX or mqtts://..., topic\n"            \
    "                     PREFIX/units, at least once; each line's state and the\n"                \
    "                     station's too. A broker away holds up no load\n"                         \
    "      --mqtt-credentials FILE  the broker's user (line 1) and password (line 2);\n"           \
    "                     FILE may be readable by its owner only\n"                                \
    "      --mqtt-ca FILE the CA that vouches for an mqtts:// broker (default: the\n"              \
    "                     system's)\n"                                                             \
    "      --mqtt-client-id ID  the client id (default qpkload-HOST-HASH, HASH from\n"             \
    "                     LOG's path)\n"
#define DEVICE_GLOB_NOTE                                                                           \
    "; a glob\n                     (/dev/ttyUSB*) names every device it matches"
#endif

namespace {

// "--name VALUE" or "--name=VALUE", and of a short name "-n VALUE",
// "-n=VALUE" or "-nVALUE"; advances i past what it took.
bool TakeValue(const char* name, int argc, const char* const argv[], int& i, std::string& value,
               std::string& error) {
    const char* arg = argv[i];
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return false;
    if (arg[n] == '=') {
        value = arg + n + 1;
        return true;
    }
    if (arg[n] != '\0') {
        const bool shortName = n == 2;
        if (shortName)
            value = arg + n;
        return shortName;
    }
    if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        value.clear();
        return true;
    }
    value = argv[++i];
    return true;
}

// strtoul alone would also take blanks before the digits, a sign, and with
// another base hex; a speed is plain decimal digits and nothing else.
bool PlainDigits(const std::string& text) {
    // Seven digits at most, so up to 9999999: strtoul cannot overflow, and the cast to unsigned in
    // ParseSpeed loses nothing.
    return !text.empty() && text.size() <= 7 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseSpeed(const std::string& text, unsigned& speed, std::string& error) {
    // Text that is not plain digits becomes 0 and goes through the same check as a number.
    const unsigned long value = PlainDigits(text) ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (!IsLineSpeed(static_cast<std::int64_t>(value))) {
        error = "unsupported speed \"" + ShownName(text) + "\" (" + LineSpeedsText() + ")";
        return false;
    }
    speed = static_cast<unsigned>(value);
    return true;
}

// The options that take one value, once: a second is a mistake, not a
// choice of the last one. missing: what an empty value lacks.
bool TakeSingleValue(int argc, const char* const argv[], int& i, QpkloadOptions& options,
                     std::string& error) {
    const struct {
        const char* name;
        std::string QpkloadOptions::*field;
        const char* missing;
    } kOptions[] = {
        {"--log", &QpkloadOptions::log, "a file"},
        {"--http", &QpkloadOptions::http, "ADDRESS:PORT"},
        {"--http-token-file", &QpkloadOptions::httpTokenFile, "a file"},
#ifndef _WIN32
        {"--mqtt", &QpkloadOptions::mqtt, "a value"},
        {"--mqtt-credentials", &QpkloadOptions::mqttCredentials, "a value"},
        {"--mqtt-ca", &QpkloadOptions::mqttCa, "a value"},
        {"--mqtt-client-id", &QpkloadOptions::mqttClientId, "a value"},
#endif
    };
    for (const auto& option : kOptions) {
        std::string value;
        if (!TakeValue(option.name, argc, argv, i, value, error))
            continue;
        if (error.empty() && value.empty())
            error = std::string(option.name) + " needs " + option.missing;
        else if (error.empty() && !(options.*option.field).empty())
            error = std::string(option.name) + " given twice";
        options.*option.field = value;
        return true;
    }
    return false;
}

} // namespace

bool ParseOptions(int argc, const char* const argv[], QpkloadOptions& options, std::string& error) {
    bool onlyFiles = false;
    bool speedGiven = false; // as the options of TakeSingleValue, once
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!options.file.empty()) {
                error = "one firmware file at a time (\"" + ShownName(options.file) + "\" and \"" +
                        ShownName(arg) + "\")";
                return false;
            }
            options.file = arg;
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-r" || arg == "--repeat") {
            options.repeat = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-l" || arg == "--list") {
            options.list = true;
        } else if (TakeValue("--device", argc, argv, i, value, error) ||
                   TakeValue("-d", argc, argv, i, value, error)) {
            if (!error.empty())
                return false;
            if (value.empty()) {
                error = "--device needs a path";
                return false;
            }
            options.devices.push_back(value);
        } else if (TakeSingleValue(argc, argv, i, options, error)) {
            if (!error.empty())
                return false;
        } else if (TakeValue("--speed", argc, argv, i, value, error) ||
                   TakeValue("-s", argc, argv, i, value, error)) {
            if (!error.empty() || !ParseSpeed(value, options.speed, error))
                return false;
            if (speedGiven) {
                error = "--speed given twice";
                return false;
            }
            speedGiven = true;
        } else {
            error = "unknown option " + ShownName(arg);
            return false;
        }
    }
    if (options.json && options.quiet) {
        error = "--json and --quiet together: --json writes events, --quiet nothing";
        return false;
    }
    if (options.devices.empty())
        options.devices.push_back(kDefaultDevice);
    // The records are published from the log, so that none is lost while
    // the broker is away.
    if (!options.mqtt.empty() && options.log.empty()) {
        error = "--mqtt needs --log LOG: the records are published from it";
        return false;
    }
    if (options.mqtt.empty() && !(options.mqttCredentials.empty() && options.mqttCa.empty() &&
                                  options.mqttClientId.empty())) {
        error = "--mqtt-credentials, --mqtt-ca and --mqtt-client-id go with --mqtt URL";
        return false;
    }
    if (!options.httpTokenFile.empty() && options.http.empty()) {
        error = "--http-token-file is for the page of --http";
        return false;
    }
    if (options.file.empty() && !options.help && !options.version && !options.list) {
        error = "no firmware file given";
        return false;
    }
    return true;
}

std::string UsageText() {
    return "usage: qpkload [--device PATH]... [--speed BAUD] [--repeat] [--json] [--log LOG]\n"
           "               [--quiet] " MQTT_USAGE "[--http ADDRESS:PORT\n"
           "               [--http-token-file TOKEN]] FILE\n"
           "       qpkload --list\n"
           "Loads FILE (a .QPK firmware image) into a satellite receiver on a serial line,\n"
           "or into many at once, one on each line.\n"
           "\n"
           "  -d, --device PATH  a serial device (default " +
           std::string(kDefaultDevice) +
           "); again, or a\n"
           "                     comma list, for many receivers at once" DEVICE_GLOB_NOTE "\n"
           "  -s, --speed BAUD   " +
           LineSpeedsText() + " (default " + std::to_string(kDefaultLineSpeed) +
           ")\n"
           "  -r, --repeat       a station: after each receiver, wait for the next one on\n"
           "                     the same line and load it too, until Ctrl-C\n"
           "      --json         one JSON object a line on stdout for every event\n"
           "      --log LOG      append a JSON line to LOG at each receiver's end: the time,\n"
           "                     device, unit, outcome, FILE, its SHA-256 and the unit's\n"
           "                     id; on the disk before the next\n" MQTT_OPTIONS
           "      --http ADDRESS:PORT  serve a live page of the lines and units, and its\n"
           "                     JSON API, on that address alone (Linux; port 0: any)\n"
           "      --http-token-file TOKEN  the page may stop and start lines when a\n"
           "                     request carries the token in TOKEN (a file only its\n"
           "                     owner may read); without it the page is read-only\n"
           "  -l, --list         the serial ports of this machine, and who may open them\n"
           "  -q, --quiet        print nothing but errors; the exit status tells the end\n"
           "  -h, --help         this text\n"
           "      --version      the program's version\n"
           "\n"
           "Start qpkload, then switch the receiver on (or off and on again): it asks\n"
           "for the image itself. Ctrl-C stops.\n"
           "\n"
           "Exit status: 0 every receiver reported completion; otherwise the status of the\n"
           "first device given (with --repeat: the first unit) that did not:\n"
           "2 a wrong command line, or a LOG that cannot be opened;\n"
           "10 the receiver fell silent; 11 the device could not be opened or went away;\n"
           "12 the file is missing or unreadable; 13 a block could not be read;\n"
           "14 the receiver asked for a block past the end of the file; 15 stopped.\n"
           "With --repeat, when every unit completed: 11 a device never opened, else 15\n"
           "when no unit was loaded. 16 a LOG could not take every unit's record.\n";
}
