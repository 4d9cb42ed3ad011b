#include "Options.h"

#include "TerminalText.h"
#include "serial/LineSpeeds.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define DEVICE_GLOB_NOTE ""
#else
#define DEVICE_GLOB_NOTE                                                                           \
    "; a glob\n                     (/dev/ttyUSB*) names every device it matches"
#endif

namespace {

// "--name VALUE" or "--name=VALUE"; advances i past what it took.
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
    if (arg[n] != '\0')
        return false;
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
    return !text.empty() && text.size() <= 7 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseSpeed(const std::string& text, unsigned& speed, std::string& error) {
    const unsigned long value = PlainDigits(text) ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (!IsLineSpeed(static_cast<std::int64_t>(value))) {
        error = "unsupported speed \"" + ShownName(text) + "\" (" + LineSpeedsText() + ")";
        return false;
    }
    speed = static_cast<unsigned>(value);
    return true;
}

} // namespace

bool ParseOptions(int argc, const char* const argv[], QpkloadOptions& options, std::string& error) {
    bool onlyFiles = false;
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
        } else if (TakeValue("--log", argc, argv, i, value, error)) {
            if (!error.empty())
                return false;
            if (value.empty()) {
                error = "--log needs a file";
                return false;
            }
            options.log = value;
        } else if (TakeValue("--http", argc, argv, i, value, error)) {
            if (!error.empty())
                return false;
            if (value.empty()) {
                error = "--http needs ADDRESS:PORT";
                return false;
            }
            options.http = value;
        } else if (TakeValue("--http-token-file", argc, argv, i, value, error)) {
            if (!error.empty())
                return false;
            if (value.empty()) {
                error = "--http-token-file needs a file";
                return false;
            }
            options.httpTokenFile = value;
        } else if (TakeValue("--speed", argc, argv, i, value, error) ||
                   TakeValue("-s", argc, argv, i, value, error)) {
            if (!error.empty() || !ParseSpeed(value, options.speed, error))
                return false;
        } else {
            error = "unknown option " + ShownName(arg);
            return false;
        }
    }
    if (options.devices.empty())
        options.devices.push_back(kDefaultDevice);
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
           "               [--http ADDRESS:PORT [--http-token-file TOKEN]] [--quiet] FILE\n"
           "       qpkload --list\n"
           "Loads FILE (a .QPK firmware image) into a satellite receiver on a serial line,\n"
           "or into many at once, one on each line.\n"
           "\n"
           "  -d, --device PATH  a serial device (default " +
           std::string(kDefaultDevice) +
           "); again, or a comma list,\n"
           "                     for many receivers at once" DEVICE_GLOB_NOTE "\n"
           "  -s, --speed BAUD   " +
           LineSpeedsText() + " (default " + std::to_string(kDefaultLineSpeed) +
           ")\n"
           "  -r, --repeat       a station: after each receiver, wait for the next one on\n"
           "                     the same line and load it too, until Ctrl-C\n"
           "      --json         one JSON object a line on stdout for every event\n"
           "      --log LOG      append a JSON line to LOG at each receiver's end: the time,\n"
           "                     device, unit, outcome, FILE and its SHA-256; on the disk\n"
           "                     before the next\n"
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
           "14 the receiver asked for a block past the end of the file; 15 stopped.\n";
}
