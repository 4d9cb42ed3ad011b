// qpkload's command line: what a user types, and the mistakes it refuses.
#include "qpkload/Options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    QpkloadOptions options;
    std::string error;
};

// The list is taken by value, so the program name put in front goes into this call's copy and the
// tables stay as written. It fills the place of argv[0]: a row of two words reaches ParseOptions
// with a count of 3. No null pointer follows the last word, as one would in main's argv, so the
// count alone marks the end.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "qpkload");
    Parsed parsed;
    parsed.ok =
        ParseOptions(static_cast<int>(args.size()), args.data(), parsed.options, parsed.error);
    return parsed;
}

TEST(QpkloadOptions, TakesTheDevicesTheSpeedAndTheFileInAnyOrder) {
    using Devices = std::vector<std::string>;
    struct Case {
        std::vector<const char*> args;
        Devices devices;
        unsigned speed;
        const char* file;
        bool quiet;
    };
    const Case cases[] = {
        {{"fw.qpk"}, {"/dev/ttyUSB0"}, 115200, "fw.qpk", false},
        {{"--device", "/dev/ttyS1", "fw.qpk"}, {"/dev/ttyS1"}, 115200, "fw.qpk", false},
        {{"fw.qpk", "--device=/dev/ttyACM0", "--speed=57600"},
         {"/dev/ttyACM0"},
         57600,
         "fw.qpk",
         false},
        {{"-d", "/dev/ttyS0", "-s", "19200", "-q", "fw.qpk"},
         {"/dev/ttyS0"},
         19200,
         "fw.qpk",
         true},
        {{"--speed", "38400", "--quiet", "--", "-odd name.qpk"},
         {"/dev/ttyUSB0"},
         38400,
         "-odd name.qpk",
         true},
        {{"Güncel yazılım.QPK"}, {"/dev/ttyUSB0"}, 115200, "Güncel yazılım.QPK", false},
        // A short option's value may follow it at once, or after "=".
        {{"-d/dev/ttyS2", "-s57600", "f"}, {"/dev/ttyS2"}, 57600, "f", false},
        {{"-d=/dev/ttyS3", "-s=38400", "f"}, {"/dev/ttyS3"}, 38400, "f", false},
        // Many at once, in the order given; lists and globs are expanded later.
        {{"-d", "/dev/ttyUSB1", "--device=/dev/ttyUSB0,/dev/ttyS0", "-d", "/dev/ttyACM*", "f"},
         {"/dev/ttyUSB1", "/dev/ttyUSB0,/dev/ttyS0", "/dev/ttyACM*"},
         115200,
         "f",
         false},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.ok) << c.args[0] << ": " << parsed.error;
        EXPECT_EQ(parsed.options.devices, c.devices);
        EXPECT_EQ(parsed.options.speed, c.speed);
        EXPECT_EQ(parsed.options.file, c.file);
        EXPECT_EQ(parsed.options.quiet, c.quiet);
    }
}

TEST(QpkloadOptions, TakesThePagesAddressAndItsTokenFile) {
    const Parsed parsed = Parse({"--http", "[::1]:8080", "--http-token-file=/etc/t", "fw.qpk"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.http, "[::1]:8080");
    EXPECT_EQ(parsed.options.httpTokenFile, "/etc/t");
    EXPECT_EQ(parsed.options.file, "fw.qpk");
    EXPECT_EQ(Parse({"fw.qpk"}).options.http, "");
}

TEST(QpkloadOptions, RefusesMistakesWithAReason) {
    struct Case {
        std::vector<const char*> args;
        const char* reasonPart;
    };
    const Case cases[] = {
        {{}, "no firmware file"},
        {{"--quiet"}, "no firmware file"},
        {{"a.qpk", "b.qpk"}, "one firmware file"},
        {{"--speed", "9600", "a.qpk"}, "unsupported speed \"9600\""},
        {{"--speed=115200x", "a.qpk"}, "unsupported speed"},
        {{"--speed=4295082496", "a.qpk"}, "unsupported speed"}, // 2^32 + 115200
        {{"--speed", "", "a.qpk"}, "unsupported speed"},
        // Plain decimal digits only: no blank, sign, base or trailing space.
        {{"--speed", " 115200", "a.qpk"}, "unsupported speed"},
        {{"--speed", "+19200", "a.qpk"}, "unsupported speed"},
        {{"--speed", "0x4B00", "a.qpk"}, "unsupported speed"},
        {{"--speed", "115200 ", "a.qpk"}, "unsupported speed"},
        {{"--speed=\t38400", "a.qpk"}, "unsupported speed"},
        {{"a.qpk", "--speed"}, "--speed needs a value"},
        {{"a.qpk", "--device"}, "--device needs a value"},
        {{"--device=", "a.qpk"}, "--device needs a path"},
        {{"--baud", "19200", "a.qpk"}, "unknown option --baud"},
        // One value is one choice: a second is refused, not taken silently.
        {{"--speed", "19200", "-s57600", "a.qpk"}, "--speed given twice"},
        {{"--log", "a.log", "--log=b.log", "a.qpk"}, "--log given twice"},
        {{"--http", "127.0.0.1:1", "--http=127.0.0.1:2", "a.qpk"}, "--http given twice"},
        {{"--json", "-q", "a.qpk"}, "--json and --quiet together"},
        {{"-x", "a.qpk"}, "unknown option -x"},
        {{"--http", "a.qpk"}, "no firmware file"},
        {{"--http=", "a.qpk"}, "--http needs ADDRESS:PORT"},
        {{"--http-token-file", "t", "a.qpk"}, "--http-token-file is for the page of --http"},
        {{"--http", "127.0.0.1:0", "--http-token-file=", "a.qpk"},
         "--http-token-file needs a file"},
        // What the user typed is quoted as text a terminal does not act on.
        {{"--\x1b[2J", "a.qpk"}, "unknown option --\\x1b[2J"},
        {{"--speed", "\x1b]0;x\x07", "a.qpk"}, "unsupported speed \"\\x1b]0;x\\x07\""},
        // The records are published from the log; the broker's files go with a broker.
        {{"--mqtt", "mqtt://b/p", "a.qpk"}, "--mqtt needs --log"},
        {{"--mqtt-ca", "ca.pem", "--log", "l", "a.qpk"}, "go with --mqtt URL"},
        {{"--mqtt-credentials", "c", "--log", "l", "a.qpk"}, "go with --mqtt URL"},
        {{"--log", "l", "a.qpk", "--mqtt"}, "--mqtt needs a value"},
        {{"--log", "l", "--mqtt=", "a.qpk"}, "--mqtt needs a value"},
        {{"--log", "l", "--mqtt", "mqtt://a/p", "--mqtt=mqtt://b/p", "a.qpk"},
         "--mqtt given twice"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.reasonPart;
        EXPECT_NE(parsed.error.find(c.reasonPart), std::string::npos)
            << "reason \"" << parsed.error << "\", expected \"" << c.reasonPart << "\"";
    }
}

TEST(QpkloadOptions, TakesABrokerWithItsFiles) {
    const Parsed parsed =
        Parse({"--log", "u.jsonl", "--mqtt", "mqtts://b:8883/f/l1", "--mqtt-credentials=c",
               "--mqtt-ca", "ca.pem", "--mqtt-client-id", "station-7", "a.qpk"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.mqtt, "mqtts://b:8883/f/l1");
    EXPECT_EQ(parsed.options.mqttCredentials, "c");
    EXPECT_EQ(parsed.options.mqttCa, "ca.pem");
    EXPECT_EQ(parsed.options.mqttClientId, "station-7");
    EXPECT_EQ(parsed.options.file, "a.qpk");
}

// Unlike --quiet alone, which is refused for want of a file.
TEST(QpkloadOptions, HelpAndVersionNeedNoFile) {
    for (const char* flag : {"--help", "-h", "--version"}) {
        const Parsed parsed = Parse({flag});
        EXPECT_TRUE(parsed.ok) << flag;
        // Either flag will do here, so a mix-up between help and version would go unnoticed.
        EXPECT_TRUE(parsed.options.help || parsed.options.version) << flag;
    }
    EXPECT_NE(UsageText().find("usage: qpkload"), std::string::npos);
}

// The usage fits a terminal of 80 columns, and says a station's own ends.
TEST(QpkloadOptions, UsageFitsEightyColumnsAndNamesEveryStatus) {
    const std::string usage = UsageText();
    std::size_t from = 0;
    while (from < usage.size()) {
        const std::size_t end = usage.find('\n', from);
        const std::string line = usage.substr(from, end - from);
        EXPECT_LE(line.size(), 80u) << line;
        from = end == std::string::npos ? usage.size() : end + 1;
    }
    for (const char* status :
         {"2 a wrong", "10 the receiver", "11 the device", "12 the file", "13 a block",
          "14 the receiver", "15 stopped", "11 a device never", "15\nwhen no unit", "16 a LOG"})
        EXPECT_NE(usage.find(status), std::string::npos) << status;
}

} // namespace
