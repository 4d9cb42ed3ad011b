// The broker link's parts apart from a broker: the URL, the cursor beside
// the log and where publishing resumes, the credentials file, the topics.
#include "TempPath.h"
#include "qpkload/mqtt/MqttCredentials.h"
#include "qpkload/mqtt/MqttCursor.h"
#include "qpkload/mqtt/MqttTopics.h"
#include "qpkload/mqtt/MqttUrl.h"

#include <fstream>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(MqttUrl, TakesTheSchemeHostPortAndPrefix) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker/factory/line1", false, "broker", 1883, "factory/line1"},
        {"mqtts://broker/factory/line1", true, "broker", 8883, "factory/line1"},
        {"MQTT://broker.example:1884/f", false, "broker.example", 1884, "f"},
        {"mqtt://10.0.0.7:65535/f/", false, "10.0.0.7", 65535, "f"},
        {"mqtts://[fd00::1]:8884/a/b/c//", true, "fd00::1", 8884, "a/b/c"},
        {"mqtt://[::1]/x", false, "::1", 1883, "x"},
    };
    for (const Case& c : cases) {
        MqttUrl url;
        std::string error;
        ASSERT_TRUE(ParseMqttUrl(c.text, url, error)) << c.text << ": " << error;
        EXPECT_EQ(url.tls, c.tls) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.prefix, c.prefix) << c.text;
    }
}

TEST(MqttUrl, RefusesWhatIsNoBrokerOrHasASecret) {
    struct Case {
        const char* text;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"tcp://broker/f", "mqtt:// or mqtts://"},
        {"broker:1883/f", "mqtt:// or mqtts://"},
        {"mqtt:///f", "names no broker"},
        {"mqtt://user:secret@broker/f", "no user or password in the URL"},
        {"mqtt://broker:0/f", "not one from 1 to 65535"},
        {"mqtt://broker:65536/f", "not one from 1 to 65535"},
        {"mqtt://broker:18x3/f", "not one from 1 to 65535"},
        {"mqtt://broker:/f", "without a port"},
        {"mqtt://[::1/f", "closing ]"},
        {"mqtt://[::1]x/f", "followed by"},
        {"mqtt://broker", "needs a topic prefix"},
        {"mqtt://broker/", "needs a topic prefix"},
        {"mqtt://broker/f/+/x", "may not hold '+'"},
        {"mqtt://broker/f/#", "may not hold '#'"},
        {"mqtt://broker/f?q=1", "may not hold '?'"},
        {"mqtt://broker/a//b", "empty level"},
        {"mqtt://broker/a\nb", "control character"},
    };
    for (const Case& c : cases) {
        MqttUrl url;
        std::string error;
        EXPECT_FALSE(ParseMqttUrl(c.text, url, error)) << c.text;
        EXPECT_NE(error.find(c.reasonPart), std::string::npos)
            << c.text << ": \"" << error << "\", expected \"" << c.reasonPart << "\"";
    }
}

// A cursor that cannot be this log's restarts from the beginning: records
// go twice rather than not at all.
TEST(MqttCursor, ResumesAtARecordsStartOrFromTheBeginning) {
    struct Case {
        std::uint64_t cursor, logSize;
        char before;
        std::uint64_t offset;
        bool restarted;
    };
    const Case cases[] = {
        {0, 0, '\0', 0, false},       {0, 500, '\0', 0, false},  {240, 500, '\n', 240, false},
        {500, 500, '\n', 500, false}, {501, 500, '\n', 0, true}, // the log was replaced by a
                                                                 // shorter one
        {240, 500, '}', 0, true}, // mid-record: not the log the cursor was kept for
    };
    for (const Case& c : cases) {
        const CursorStart start = ResumeAt(c.cursor, c.logSize, c.before);
        EXPECT_EQ(start.offset, c.offset) << c.cursor << " of " << c.logSize;
        EXPECT_EQ(!start.restartReason.empty(), c.restarted) << c.cursor << " of " << c.logSize;
    }
}

TEST(MqttCursor, IsWrittenWholeAndReadBack) {
    const std::string log = TempPath("cursor.jsonl");
    const std::string path = CursorPathOf(log);
    EXPECT_EQ(path, log + ".mqtt-cursor");
    ScopedTempFile cursorFile(path);
    std::uint64_t offset = 7;
    std::string problem;
    EXPECT_FALSE(ReadCursor(path, offset, problem)); // none yet
    EXPECT_EQ(problem, "");
    for (const std::uint64_t written :
         {std::uint64_t{1234}, std::uint64_t{0}, std::uint64_t{18446744073709551615u}}) {
        ASSERT_TRUE(WriteCursor(path, written, problem)) << problem;
        ASSERT_TRUE(ReadCursor(path, offset, problem)) << problem;
        EXPECT_EQ(offset, written);
        EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "the temporary file is left";
    }
    for (const char* held : {"", "12ab\n", "-4\n", "99999999999999999999\n"}) {
        std::ofstream(path, std::ios::trunc) << held;
        EXPECT_FALSE(ReadCursor(path, offset, problem)) << held;
        EXPECT_EQ(problem, "it holds no byte offset") << held;
    }
    EXPECT_FALSE(WriteCursor(TempPath("no/such/folder/x.mqtt-cursor"), 1, problem));
    EXPECT_NE(problem, "");
}

TEST(MqttCredentials, AreTheOwnersAloneAndNameAUser) {
    struct Case {
        const char* text;
        mode_t mode;
        bool ok;
        const char* user;
        const char* password;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"station\nsecret\n", 0600, true, "station", "secret", ""},
        {"station\r\nsecret\r\n", 0400, true, "station", "secret", ""},
        {"station\n", 0600, true, "station", "", ""},
        {"station\nsecret", 0640, false, "", "", "mode 0640"},
        {"station\nsecret", 0604, false, "", "", "chmod 600"},
        {"station\nsecret", 0620, false, "", "", "its group or others"},
        {"\nsecret\n", 0600, false, "", "", "the user name, is empty"},
    };
    const std::string path = TempPath("credentials");
    ScopedTempFile file(path);
    for (const Case& c : cases) {
        unlink(path.c_str());
        std::ofstream(path) << c.text;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        MqttCredentials credentials;
        std::string problem;
        EXPECT_EQ(ReadMqttCredentials(path, credentials, problem), c.ok) << c.text << problem;
        if (c.ok) {
            EXPECT_EQ(credentials.user, c.user);
            EXPECT_EQ(credentials.password, c.password);
        } else
            EXPECT_NE(problem.find(c.reasonPart), std::string::npos) << problem;
    }
    MqttCredentials credentials;
    std::string problem;
    EXPECT_FALSE(ReadMqttCredentials(TempPath("absent"), credentials, problem));
}

TEST(MqttTopics, ADeviceIsOneLevelWithoutWildcards) {
    EXPECT_EQ(TopicLevel("/dev/ttyUSB0"), "%2Fdev%2FttyUSB0");
    EXPECT_EQ(TopicLevel("/dev/serial/by-id/usb-FTDI_A+#"),
              "%2Fdev%2Fserial%2Fby-id%2Fusb-FTDI_A%2B%23");
    EXPECT_EQ(TopicLevel("COM12"), "COM12");
    EXPECT_EQ(TopicLevel("a%b \xFF"), "a%25b%20%FF");
    EXPECT_EQ(LoadingState("/dev/ttyUSB0", 42),
              "{\"schema\":1,\"device\":\"/dev/ttyUSB0\",\"state\":\"loading\",\"percent\":42}");
    EXPECT_EQ(EndedState("COM3", "completed", 7),
              "{\"schema\":1,\"device\":\"COM3\",\"state\":\"ended\",\"outcome\":\"completed\","
              "\"unit\":7}");
}
